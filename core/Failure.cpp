/*
 * Writes the log line before showing the box, so the report already holds it while the player
 * reads the message.
 */
#include "core/Failure.h"

#include "core/Localiser.h"

void ReportFailure(const UpdateEnvironment& environment, const std::string& line,
                   const std::string& box, Message caption) {
  Reporter& reporter = environment.reporter;
  if (!line.empty()) reporter.Append((line + "\r\n").c_str());
  reporter.Box(box, Said(environment.localiser, caption).c_str(), BoxIcon::Error);
  reporter.Append("\r\n");
}
