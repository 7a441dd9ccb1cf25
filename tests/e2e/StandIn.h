#pragma once

#include <windows.h>

#include <string>

#include "Handle.h"

namespace tarn_e2e {

// The stand-in game (orlith_standin.exe) running for one test.
class StandInGame {
 public:
  explicit StandInGame(std::string exe);
  // Ends the stand-in if it is still there.
  ~StandInGame();
  StandInGame(const StandInGame&) = delete;
  StandInGame& operator=(const StandInGame&) = delete;

  // Starts the game window; it writes `markerPath` when asked to close and
  // then lingers `lingerMs` before it goes. Returns once FindWindowA sees it.
  void Start(const std::string& markerPath, DWORD lingerMs = 0);
  // Starts a process that only burns processor time.
  void StartSpinning();

  DWORD ProcessId() const { return processId_; }
  bool WaitForExit(DWORD timeoutMs);

 private:
  void Launch(const std::string& arguments);

  std::string exe_;
  Handle process_;
  DWORD processId_ = 0;
};

}  // namespace tarn_e2e
