#pragma once

#include <string>
#include <vector>

#include "core/UpdateEnvironment.h"

// Copies a shipped file into the install folder. A copy that does not come
// about is added to `failedCopies` (by the name the player should look for)
// and the run goes on.
void CopyFileToInstall(const UpdateEnvironment& environment, const std::string& installPath,
                       const char* source, const char* target,
                       std::vector<std::string>& failedCopies);
