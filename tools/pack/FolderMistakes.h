#pragma once

#include <string>
#include <vector>

#include "tools/pack/PackPlan.h"

// The mistakes of a command line that names real folders, caught before any
// file is packed: the folders as resolved (links followed) and as given.
struct ReleaseFolders {
  std::vector<std::string> oldDirs, oldDirsGiven;  // oldest first
  std::string newDir, newDirGiven;
};

// Refused: an OLD_DIR given twice, or NEW_DIR given as an OLD_DIR. False
// with `error`.
bool CheckDistinctFolders(const ReleaseFolders& folders, std::string& error);

// Refused: NEW_DIR holding the very files of an OLD_DIR (the same names and
// contents, which are compared only when every name and size matches), as a
// package from it would change nothing. False with `error`, also when a file
// cannot be read.
bool CheckSomethingChanges(const ReleaseFolders& folders, const std::vector<PackPlan>& plans,
                           std::string& error);

// Warnings, one complete line each, of folders that look given in the wrong
// order: NEW_DIR's changed files (those of another size) all older by their
// last-write times than an OLD_DIR's, or NEW_DIR lacking files every OLD_DIR
// has while adding none.
std::vector<std::string> ReleaseOrderWarnings(const ReleaseFolders& folders,
                                              const std::vector<PackPlan>& plans);
