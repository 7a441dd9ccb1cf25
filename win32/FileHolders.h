#pragma once

#include <string>
#include <vector>

#include "core/Machine.h"

// The programs that have the file at `path` (UTF-8) open, as the Restart
// Manager names them; none when it cannot tell (no rstrtmgr.dll in the
// system folder, a session refused, a system that reports nobody, as Wine's
// does). It asks only: nothing is ever shut down or restarted.
std::vector<FileHolder> FileHoldersOf(const std::string& path);
