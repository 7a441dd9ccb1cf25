#pragma once

#include <cstddef>

#include "tools/PatchWriter.h"

namespace patchwriter {

// Finds where the new file reuses the old one (allowing scattered byte
// changes inside a reused stretch) and describes the rest as new bytes.
// Both sizes must be below 2 GiB. The result always rebuilds newData exactly.
PatchContent ComputeDifference(const unsigned char* oldData, size_t oldSize,
                               const unsigned char* newData, size_t newSize);

}  // namespace patchwriter
