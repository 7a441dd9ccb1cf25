#pragma once

#include <string>

#include "core/Messages.h"
#include "core/UpdateEnvironment.h"

// How a failure that needs the player reaches them: the log line (none when
// empty, or when an earlier line already said it), the box in the player's
// words with the error icon, and the empty line that ends the action's report.
void ReportFailure(const UpdateEnvironment& environment, const std::string& line,
                   const std::string& box, Message caption = Message::UpdateErrorCaption);
