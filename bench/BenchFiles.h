#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The benchmark's file pair, generated the same way on every machine: an
// old file shaped like a game archive and a new one edited from it.
namespace benchfiles {

using Bytes = std::vector<uint8_t>;

// Entries of a few kB to 2 MB: compressed assets (noise), text records,
// numeric tables, padding, and repeats of earlier entries.
Bytes MakeOld(size_t size, uint64_t seed);

// Scattered byte edits, inserted, removed and moved blocks.
Bytes MakeNew(const Bytes& old, uint64_t seed);

}  // namespace benchfiles
