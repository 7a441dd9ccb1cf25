#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/PatchWriter.h"
#include "patch/Progress.h"

namespace patchwriter {

// What a stretch of the old file reused with changes is weighed by against
// sending its bytes as new ones: the compressed bytes each part of a patch is
// estimated to take in a format's coder, in thousandths of a byte. Integers,
// so that a patch is the same on any machine.
struct CostModel {
  int64_t triple;          // one triple
  int64_t extra;           // a new byte
  int64_t zero;            // a diff byte of an unchanged byte
  int64_t change;          // a diff byte unlike the last few
  int64_t repeatedChange;  // one like them
};

// The model fitted to each format's coder.
CostModel CostModelFor(PatchFormat format);

// New bytes [newStart, newStart + length) made from the old bytes at
// newStart + offset onwards.
struct Stretch {
  size_t newStart;
  size_t length;
  int64_t offset;  // old position minus new position
};

// Whether the stretch's diff bytes and triple are estimated to compress to
// less than its bytes would in the extra block: if not, they go there.
bool PaysItsWay(const Stretch& s, const unsigned char* oldData, size_t oldSize,
                const unsigned char* newData, const CostModel& model);

// How an old file too large for one suffix array (4 bytes a byte) is
// matched: in two stages, first the long matches through an index of its
// anchors (patch/LongMatches.h), then the matcher of smaller files on each
// region of the new file against the window of the old file that region's
// long matches point into, with a margin either side. The sizes decide the
// patch's bytes, so they are fixed, never taken from the machine.
struct TwoStageSizes {
  size_t from;    // old files of this size or more are matched so
  size_t region;  // the new bytes matched against one window
  size_t margin;  // old bytes either side of where the long matches point
  size_t window;  // the largest window
  // The threads the regions are matched on, 0 for one per core: a patch is
  // the same for any number, which the tests show by setting it.
  unsigned threads = 0;
};
constexpr TwoStageSizes kTwoStage = {size_t(512) << 20, size_t(32) << 20, size_t(8) << 20,
                                     size_t(256) << 20, 0};

// Finds where the new file reuses the old one (allowing scattered byte
// changes inside a reused stretch) and describes the rest as new bytes.
// Any size the address space holds. The result always rebuilds newData
// exactly; without the memory to index the old file (4 bytes per byte, or
// per byte of a window) it is all new bytes.
PatchContent ComputeDifference(const unsigned char* oldData, size_t oldSize,
                               const unsigned char* newData, size_t newSize, PatchFormat format);

// The same, telling whether the old file could be indexed: false means the
// content holds the new file as new bytes only. `progress`, when given,
// counts the new bytes matched (the old file's index is built first, in one
// step libdivsufsort does not report on).
bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, PatchFormat format,
                          PatchContent& content, MakeProgress* progress = nullptr);

// The same with a model of one's own: for measuring one against another.
bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, const CostModel& model,
                          PatchContent& content);

// The same with sizes of one's own for the two stages: the tests' small ones.
bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, const CostModel& model,
                          const TwoStageSizes& sizes, PatchContent& content,
                          MakeProgress* progress = nullptr);

}  // namespace patchwriter
