#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

enum UpdateState : int32_t {
  Idle = 0,
  ClosingGame = 1,
  FindingTarget = 2,
  RunningActions = 3,
  Failed = 4,
  Finished = 5,
};

// Holds one run's state and moves it forward one step at a time.
class Updater {
 public:
  Updater();
  ~Updater();

  // Main thread, before the worker starts.
  void LoadScript();

  // Worker thread.
  void Step();
  void FindTarget();
  void CloseGame();
  void Finish(bool success);
  void ReleaseScript();
  bool RunIsOver() const { return state == Failed || state == Finished; }

  // The script's actions, one per step.
  void RunNextAction();
  // `fullFile`, when given, is the whole new file to use where the target
  // cannot be patched: unexpected content, or no target at all.
  bool ApplyPatch(const char* target, const char* patchFile, uint32_t oldCrc, uint32_t newCrc,
                  const char* fullFile = nullptr);
  void CopyFileToInstall(const char* source, const char* target);
  void DeleteAppDataFile(const char* target);

  std::string installPath;
  UpdateState state = Idle;
  std::unique_ptr<TiXmlDocument> script;
  const TiXmlElement* currentAction = nullptr;
  // Files that copy actions did not bring into place; the run still finishes,
  // but must not look like a clean success.
  std::vector<std::string> failedCopies;

 private:
  void FailUnloadedScript();
  void WarnAboutFailedCopies();
};

extern Updater g_updater;
