#pragma once

#include <windows.h>

#include <string>

#include "core/Reporter.h"
#include "win32/Handles.h"

class LogFile;

// The reporter of a run with no window: the log goes to the log file alone,
// no box is shown and nothing waits for a click. The run's end is signalled
// for the main thread, which has no message loop to learn it from.
class QuietReporter : public Reporter {
 public:
  // `logFile` may be null; it must outlive the reporter.
  explicit QuietReporter(LogFile* logFile);
  QuietReporter(const QuietReporter&) = delete;
  QuietReporter& operator=(const QuietReporter&) = delete;

  void Append(const char* text) override;
  void Box(const std::string&, const char*, BoxIcon) override {}
  void RunOver() override;
  void RequestClose() override {}
  std::string LogFilePath() override;

  // Set once the run is over.
  HANDLE RunOverEvent() const { return runOver_.Get(); }

 private:
  LogFile* logFile_;
  UniqueHandle runOver_;
};
