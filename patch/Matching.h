#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/Differ.h"
#include "patch/SuffixArray.h"

// The matcher of files that fit one suffix array, as the two-stage maker
// (patch/LargeDiff.h) runs it on each region of a large file against its
// window of the old file.
namespace patchwriter {

// The stretches of new[begin, end) against old[0, oldSize), indexed by
// `index`, its pieces matched on up to `threads` threads and joined in order;
// `matched`, when given, counts the bytes as they are matched.
std::vector<Stretch> MatchPieces(const unsigned char* oldData, size_t oldSize,
                                 const unsigned char* newData, size_t begin, size_t end,
                                 const SuffixArray& index, unsigned threads,
                                 std::atomic<uint64_t>* matched = nullptr);

// Each stretch widened backwards, and those that do not pay their way left
// to the extra block.
void Finish(std::vector<Stretch>& stretches, const unsigned char* oldData, size_t oldSize,
            const unsigned char* newData, size_t newSize, const CostModel& model);

}  // namespace patchwriter
