/*
 * Hands log text to the optional log file and latches the run's end in an event.
 */
#include "win32/QuietReporter.h"

#include "win32/LogFile.h"

// Manual-reset, initially unset: a wait begun after RunOver still returns at once.
QuietReporter::QuietReporter(LogFile* logFile)
    : logFile_(logFile), runOver_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void QuietReporter::Append(const char* text) {
  if (logFile_ != nullptr) logFile_->Write(text);
}

void QuietReporter::RunOver() {
  if (runOver_.Valid()) SetEvent(runOver_.Get());
}

std::string QuietReporter::LogFilePath() {
  return logFile_ != nullptr ? logFile_->ShownPath() : std::string();
}
