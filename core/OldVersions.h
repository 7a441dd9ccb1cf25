#pragma once

#include <cstdint>
#include <vector>

// One old version a patch action knows how to bring up: a target whose CRC-32
// is `oldCrc` is patched with `patchFile`.
struct OldVersion {
  uint32_t oldCrc = 0;
  const char* patchFile = nullptr;  // null when the script names none
  const char* sha256 = nullptr;     // the patch file's, hex; null when absent
};

// The version a target of CRC `crc` is at, or null when it is at none of
// them. The check refuses a script that names one CRC twice, so the first
// one found is the only one.
inline const OldVersion* VersionAt(const std::vector<OldVersion>& versions, uint32_t crc) {
  for (const OldVersion& version : versions)
    if (version.oldCrc == crc) return &version;
  return nullptr;
}
