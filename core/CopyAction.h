#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/UpdateEnvironment.h"

struct CopyRequest {
  const char* source = nullptr;  // relative to the updater's folder
  const char* target = nullptr;  // relative to the install folder
  // The CRC-32 the shipped file has, when the script gives it: what was
  // written must have it too before it replaces anything.
  bool hasCrc = false;
  uint32_t crc = 0;
  // The shipped file is zstd frames, decoded as it is copied; the check has
  // refused any other coding. The CRC is then the decoded file's.
  bool zstd = false;
  // A zstd copy in a signed run: the SHA-256 (hex) the decoded file must
  // have, as the shipped one's was checked against its own. Null otherwise.
  const char* decodedSha256 = nullptr;
};

// Copies a shipped file into the install folder, making the folders it needs.
// A copy that does not come about is added to `failedCopies` (by the name
// the player should look for) and the run goes on; false when it cannot:
// the file it was to replace is left only in the undo folder.
bool CopyFileToInstall(const UpdateEnvironment& environment, const std::string& installPath,
                       const CopyRequest& request, std::vector<std::string>& failedCopies);
