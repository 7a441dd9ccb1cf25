#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of zip and PNG (zlib's crc32), carried on from `crc` over
// `size` bytes: Crc32(Crc32(0, a), b) is the CRC of a then b. Where the
// processor multiplies without carries (PCLMULQDQ with SSE4.1, asked of the
// processor once) it folds 64 bytes at a time; elsewhere it is zlib's.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// zlib's own, whatever the processor: what the fast one is held to.
uint32_t Crc32Portable(uint32_t crc, const void* data, size_t size);
