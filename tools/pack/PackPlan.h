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
  int64_t newWriteTime = 0, oldWriteTime = 0;
  bool unchanged = false;  // compared already and found the same in both folders
};

// A name the updater cannot carry as it stands. Refused when `always`;
// otherwise only when one of `files` changed: when all are the same in both
// folders the update leaves them as they are, and the problem is a warning.
struct NameProblem {
  std::string text;         // complete, every name shown as it is
  std::string warningNote;  // what follows the text when it is only a warning
  std::vector<size_t> files;  // indexes into PackPlan::files
  bool always = false;
  std::string order;        // problems are listed in this order
};

struct PackPlan {
  // Sorted as Windows compares names (ASCII letters as lower case), then exactly.
  std::vector<PlannedFile> files;        // every file of the new folder, sorted
  std::vector<std::string> removed;      // files of the old folder only, sorted
  std::vector<std::string> caseRenames;  // "old -> new" for files renamed in case only
  std::vector<NameProblem> problems;     // sorted
  uint64_t newBytes = 0;                 // all files of the new folder together
};

// Compares the two listings by name (contents are compared later) and finds
// every name the updater could not carry: names the target rule refuses,
// names that Windows takes for one (case beyond ASCII included) or that look
// alike (the same letters in two Unicode forms) within one folder, a name
// whose Unicode form changed between the folders, a new file where the
// installation has a folder or in a folder where it has a file. A file of
// the old folder only whose name Windows could not hold is not deleted:
// no installation has it.
void MakePlan(const FolderListing& oldListing, const FolderListing& newListing, PackPlan& plan);

// For several old releases, each with its plan against the same new
// release: the files to delete (every file one of them has that the new
// release lacks, once for each name as Windows compares names, spelt as the
// oldest release that has it spells it) and the names changed in case, in
// the order of the plans' lists.
void MergeRemoved(const std::vector<PackPlan>& plans, std::vector<std::string>& removed,
                  std::vector<std::string>& caseRenames);
