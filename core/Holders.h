#pragma once

#include <string>

#include "core/Machine.h"

// Who keeps a file the update could not change, for the log and the boxes:
// "Orlith Launcher (launcher.exe, process 4242)", several joined by ", ";
// empty when the system names nobody. The names are another program's: each
// is cut to a sane length and its control characters are shown as escapes,
// so that no name can break a log line, turn the text around or pose as the
// updater's own words.
std::string HoldersOf(Machine& machine, const std::string& path);

// "'<path>' is in use by <holders>", or empty when the system names nobody.
std::string InUseBy(Machine& machine, const std::string& path);

// Another program's text as a line may show it: at most `limit` characters
// (then "..."), malformed bytes and control characters escaped.
std::string ShownForeignText(const std::string& text, size_t limit);
