#pragma once

#include <string>

#include "platform/Version.h"

// Every run's first log line: the updater's name and version.
inline std::string VersionLine() { return "Tarn Updater " + TarnVersionText() + "\r\n"; }
