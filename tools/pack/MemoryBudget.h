#pragma once

#include <cstdint>

// How much memory tarn-pack may hold at once for the files it packs in
// parallel, and how much one file's packing holds.

// What the machine can give now without paging: on Linux MemAvailable, on
// Windows the smaller of the free physical memory and the free address space
// of this process (a 32-bit tool runs out of the latter first). 0 when it
// cannot be told.
uint64_t AvailableMemory();

// The budget the files packed at once share: three quarters of what is
// available, the rest left to the page cache and the machine's other work,
// less `coderMemory`, what the coder's workers shared by all files may hold;
// 1 GiB when nothing can be told.
uint64_t PackMemoryBudget(uint64_t coderMemory);

// The peak memory of packing one changed file: both files, the old file's
// suffix array (4 bytes a byte), the diff and extra blocks (together the new
// file's size) and the compressed patch (below the new size, or the file is
// shipped whole); for an old file made in pieces (tools/LargePatchFile.h)
// the fixed share that takes; a few MiB for a file compared, and the frames
// for one coded whole.
uint64_t PackFileMemory(uint64_t oldSize, uint64_t newSize, bool patched);
