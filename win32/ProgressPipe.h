#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/Reporter.h"
#include "win32/Handles.h"

class Updater;

// The run's progress for the launcher that started it, as one JSON object a
// line on a named pipe the launcher made: the stage, the bar's position, the
// status line, each box's text as a problem, and the end with the exit code.
// Everything is passed on to the reporter it stands in front of. Nothing is
// ever read from the pipe, and a pipe that is gone, full or never read
// costs the run at most one short wait: it is then given up, never the run.
class ProgressPipe : public Reporter {
 public:
  explicit ProgressPipe(Reporter& inner) : inner_(inner) {}
  ~ProgressPipe();
  ProgressPipe(const ProgressPipe&) = delete;
  ProgressPipe& operator=(const ProgressPipe&) = delete;

  // `name` is a local pipe name (\\.\pipe\NAME), already checked. False,
  // said in the log, when it cannot be opened: the run goes on without it.
  bool Connect(const std::wstring& name);
  // The run whose stage the lines tell; read on the thread that steps it.
  void Follow(const Updater* updater) { updater_ = updater; }
  // The last line.
  void End(int exitCode);

  void Append(const char* text) override { inner_.Append(text); }
  void Box(const std::string& text, const char* caption, BoxIcon icon) override;
  void RunOver() override;
  void RequestClose() override { inner_.RequestClose(); }
  std::string LogFilePath() override { return inner_.LogFilePath(); }
  void Progress(uint64_t done, uint64_t total) override;
  void Status(const std::string& text, const std::string& english) override;
  void RunFailed() override;

 private:
  // Says the stage when it changed since the last line.
  void NoteStage();
  void Write(const std::string& json);

  Reporter& inner_;
  const Updater* updater_ = nullptr;
  CriticalSection lock_;
  UniqueHandle pipe_;
  UniqueHandle written_;
  int stage_ = -1;
  int position_ = -1;
  DWORD lastProgressMs_ = 0;
};
