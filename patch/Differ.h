#pragma once

#include <cstddef>

#include "patch/PatchWriter.h"

namespace patchwriter {

// Finds where the new file reuses the old one (allowing scattered byte
// changes inside a reused stretch) and describes the rest as new bytes.
// Both sizes must be below 2 GiB. The result always rebuilds newData exactly;
// without the memory to index the old file (4 bytes per byte) it is all new
// bytes.
PatchContent ComputeDifference(const unsigned char* oldData, size_t oldSize,
                               const unsigned char* newData, size_t newSize);

// The same, telling whether the old file could be indexed: false means the
// content holds the new file as new bytes only.
bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, PatchContent& content);

}  // namespace patchwriter
