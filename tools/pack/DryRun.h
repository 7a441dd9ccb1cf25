#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack/PackPlan.h"

// What --dry-run prints: each file's action as a pack would choose it, from
// the files' names, sizes and contents alone (no patch is made), and the
// package's size estimated from the files' sizes. Nothing is written.
struct DryRunInput {
  std::vector<std::string> oldRoots, oldDirsGiven;  // oldest first
  std::string newRoot, outDirGiven;
  const std::vector<PackPlan>* plans = nullptr;
  std::vector<std::string> removed;  // merged over the releases
  bool keepRemoved = false;
  std::optional<uint64_t> fullFilesFrom;
};

// False with `error` when a file cannot be read to be compared.
bool PrintDryRun(const DryRunInput& input, FILE* out, std::string& error);
