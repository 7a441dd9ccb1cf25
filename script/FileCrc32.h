#pragma once

#include <cstdint>

// The standard CRC-32 (as zlib computes it) of a whole file; 0 for a file that
// cannot be opened, the same as for an empty one.
uint32_t FileCrc32(const char* path);
