#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ChecksumCache.h"
#include "core/OldVersions.h"
#include "core/UpdateEnvironment.h"

struct PatchRequest {
  const char* target = nullptr;     // relative to the install folder; never null
  // The old versions, each with its patch file (relative to the updater's
  // folder): the one whose CRC the target has is patched from.
  std::vector<OldVersion> versions;
  uint32_t newCrc = 0;
  // The whole new file, used where the target cannot be patched: unexpected
  // content, or no target at all. Optional.
  const char* fullFile = nullptr;
  // A signed run's SHA-256 (hex) of the new version: a result, and an
  // interrupted replacement's `.patched`, is put in place only with it. Null
  // in an unsigned run, which trusts the CRC-32.
  const char* newSha256 = nullptr;
};

// Brings one file of the installation to the new version. True when it has
// it (already, or now); false when the run must stop, after saying why in
// the log and a box.
// `checksums`, when given, knows the targets read already in this run.
bool ApplyPatch(const UpdateEnvironment& environment, const std::string& installPath,
                const PatchRequest& request, ChecksumCache* checksums = nullptr);
