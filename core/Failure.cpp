/*
 * Puts a failure in the log first and then in an error box.
 */
#include "core/Failure.h"

void ReportFailure(Reporter& reporter, const std::string& line, const std::string& box,
                   const char* caption) {
  if (!line.empty()) reporter.Append((line + "\r\n").c_str());
  reporter.Box(box, caption, BoxIcon::Error);
  reporter.Append("\r\n");
}
