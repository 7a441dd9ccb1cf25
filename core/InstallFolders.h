#pragma once

#include <string>
#include <vector>

#include "core/UpdateEnvironment.h"

// The folders inside the install folder that a target lies in, outermost
// first, as full paths: "data\maps\north.map" gives install\data and
// install\data\maps. The target must have passed the target rule, so "." and
// ".." steps resolve without leaving the folder.
std::vector<std::string> FoldersOf(const std::string& installPath, const char* target);

// Makes the folders that do not exist yet, each one logged; false (logged)
// when one cannot be made or a file stands in its place.
bool CreateFoldersFor(const UpdateEnvironment& environment, const std::string& installPath,
                      const char* target);
