#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Reporter.h"

// What a run showed the player: its log, its boxes and the end of the run.
class RecordingReporter : public Reporter {
 public:
  struct BoxRecord {
    std::string text;
    std::string caption;
    BoxIcon icon = BoxIcon::Error;
    std::string logBefore;  // the log as it stood when the box came up
  };

  void Append(const char* text) override { log += text; }
  void Box(const std::string& text, const char* caption, BoxIcon icon) override;
  void RunOver() override { ++runOverCalls; }
  void RequestClose() override { ++closeRequests; }
  std::string LogFilePath() override { return logFilePath; }
  void Progress(uint64_t done, uint64_t total) override { progress.push_back({done, total}); }
  void Status(const std::string& text, const std::string&) override { statuses.push_back(text); }
  void RunFailed() override { ++runFailedCalls; }

  std::string log;
  std::vector<BoxRecord> boxes;
  int runOverCalls = 0;
  int closeRequests = 0;
  std::string logFilePath;
  struct ProgressRecord {
    uint64_t done, total;
  };
  std::vector<ProgressRecord> progress;
  std::vector<std::string> statuses;
  int runFailedCalls = 0;
};
