#pragma once

#include <cstdint>
#include <string>

#include "core/ChecksumCache.h"
#include "core/UpdateEnvironment.h"

struct PatchRequest {
  const char* target = nullptr;     // relative to the install folder; never null
  const char* patchFile = nullptr;  // relative to the updater's folder
  uint32_t oldCrc = 0;
  uint32_t newCrc = 0;
  // The whole new file, used where the target cannot be patched: unexpected
  // content, or no target at all. Optional.
  const char* fullFile = nullptr;
};

// Brings one file of the installation to the new version. True when it has
// it (already, or now); false when the run must stop, after saying why in
// the log and a box.
// `checksums`, when given, knows the targets read already in this run.
bool ApplyPatch(const UpdateEnvironment& environment, const std::string& installPath,
                const PatchRequest& request, ChecksumCache* checksums = nullptr);
