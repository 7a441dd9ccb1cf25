#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/FolderScan.h"

// One file of the new game folder and where it was in the old one. Names are
// '/'-separated; Windows folders ignore case, so a file whose name differs
// only in case is the same file.
struct PlannedFile {
  std::string newName;
  std::string oldName;  // empty: the file is new
  uint64_t newSize = 0;
  uint64_t oldSize = 0;
};

struct PackPlan {
  std::vector<PlannedFile> files;        // every file of the new folder, sorted
  std::vector<std::string> removed;      // files of the old folder only, sorted
  std::vector<std::string> caseRenames;  // "old -> new" for files renamed in case only
  uint64_t newBytes = 0;                 // all files of the new folder together
};

// Compares the two listings by name (contents are compared later) and refuses
// what the updater could not install: names the target rule refuses, names
// that differ only in case within one folder, a new file where the
// installation has a folder, or in a folder where the installation has a file.
bool MakePlan(const FolderListing& oldListing, const FolderListing& newListing, PackPlan& plan,
              std::string& error);

// The largest file the patch engine takes (the format's sizes are signed 32-bit
// numbers); a larger changed file is shipped whole.
constexpr uint64_t kLargestFile = 0x7FFFFFFF;
