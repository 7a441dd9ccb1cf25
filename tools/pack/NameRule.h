#pragma once

#include <string>

// Whether a file or folder of a game folder can be named in an update script
// as a target: `relative` uses '/' between its parts, as the folder scan
// gives it. Returns null when it can; otherwise a short reason that completes
// "'<name>' cannot be carried by the updater: it ...".
const char* PackNameProblem(const std::string& relative);

// The name as the script writes it: backslashes between the parts.
std::string ScriptPath(const std::string& relative);
