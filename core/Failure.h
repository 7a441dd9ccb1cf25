#pragma once

#include <string>

#include "core/Reporter.h"

// How a failure that needs the player reaches them: the log line (none when
// empty, or when an earlier line already said it), the box with the error
// icon, and the empty line that ends the action's report.
void ReportFailure(Reporter& reporter, const std::string& line, const std::string& box,
                   const char* caption);

// The caption of every box that says the update did not go through.
constexpr char kUpdateErrorCaption[] = "Error Updating";
