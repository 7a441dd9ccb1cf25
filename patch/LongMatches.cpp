#include "patch/LongMatches.h"

#include <algorithm>
#include <cstring>

namespace patchwriter {
namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
// One position in 2^8 is an anchor.
constexpr unsigned kAnchorBits = 8;
// Matches shorter than this are left to the second stage.
constexpr size_t kShortest = 64;

// A polynomial hash of kAnchorSpan bytes, rolled one byte at a time. Odd
// multiplier modulo 2^64: the top bits depend on every byte.
class RollingHash {
 public:
  RollingHash() {
    power_ = 1;
    for (size_t i = 0; i < kAnchorSpan; ++i) power_ *= kMultiplier;
  }
  uint64_t Start(const unsigned char* bytes) {
    hash_ = 0;
    for (size_t i = 0; i < kAnchorSpan; ++i) hash_ = hash_ * kMultiplier + bytes[i] + 1;
    return hash_;
  }
  // Drops `out`, the first byte, and takes `in` after the last.
  uint64_t Roll(unsigned char out, unsigned char in) {
    hash_ = hash_ * kMultiplier + in + 1 - power_ * (uint64_t(out) + 1);
    return hash_;
  }

 private:
  uint64_t power_ = 1;
  uint64_t hash_ = 0;
};

bool IsAnchor(uint64_t hash) { return hash >> (64 - kAnchorBits) == 0; }

// Calls `found(position, hash)` for each anchor of data[begin, end) (the
// span after it included in the range); after an anchor the next one is
// looked for kAnchorSpan bytes on, so that a run of one byte, every position
// of which hashes alike, gives one anchor per span rather than one per byte.
// `found` returns where to go on from (at least the position after).
template <typename Found>
void ForEachAnchor(const unsigned char* data, size_t begin, size_t end, Found found) {
  RollingHash rolling;
  size_t p = begin;
  while (p + kAnchorSpan <= end) {
    uint64_t hash = rolling.Start(data + p);
    size_t next = 0;
    for (;;) {
      if (IsAnchor(hash)) {
        next = std::max(found(p, hash), p + kAnchorSpan);
        break;
      }
      if (p + kAnchorSpan >= end) {
        next = end;
        break;
      }
      hash = rolling.Roll(data[p], data[p + kAnchorSpan]);
      ++p;
    }
    p = next;
  }
}

}  // namespace

bool AnchorIndex::Build(const unsigned char* oldData, size_t oldSize) {
  old_ = oldData;
  oldSize_ = oldSize;
  anchors_.clear();
  // About one anchor in 2^kAnchorBits bytes.
  std::vector<Anchor> anchors;
  ForEachAnchor(oldData, 0, oldSize, [&](size_t p, uint64_t hash) {
    // A run of one byte (a sparse file's hole) would give an anchor every
    // span: the first stands for the run, the new file's match runs on
    // through it.
    if (anchors.empty() || anchors.back().hash != hash) anchors.push_back({hash, uint64_t(p)});
    return p + kAnchorSpan;
  });
  std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
  anchors_ = std::move(anchors);
  return true;
}

std::vector<LongMatch> AnchorIndex::Find(const unsigned char* newData, size_t begin,
                                         size_t end) const {
  std::vector<LongMatch> matches;
  size_t floor = begin;  // the end of the last match: none reaches back over it
  ForEachAnchor(newData, begin, end, [&](size_t p, uint64_t hash) -> size_t {
    const auto byHash = [](const Anchor& a, uint64_t h) { return a.hash < h; };
    auto it = std::lower_bound(anchors_.begin(), anchors_.end(), hash, byHash);
    // Of the old anchors with this content, the first few: a block repeated
    // throughout the old file would cost a comparison each.
    size_t bestLength = 0, bestOld = 0, bestBack = 0;
    for (int tried = 0; it != anchors_.end() && it->hash == hash && tried < 8; ++it, ++tried) {
      const size_t q = size_t(it->position);
      const size_t forward = std::min(end - p, oldSize_ - q);
      size_t ahead = 0;
      while (ahead < forward && old_[q + ahead] == newData[p + ahead]) ++ahead;
      if (ahead < kAnchorSpan) continue;
      size_t back = 0;
      const size_t backLimit = std::min(p - floor, q);
      while (back < backLimit && old_[q - back - 1] == newData[p - back - 1]) ++back;
      if (ahead + back > bestLength) bestLength = ahead + back, bestOld = q, bestBack = back;
    }
    if (bestLength < kShortest) return p + 1;
    matches.push_back({p - bestBack, bestOld - bestBack, bestLength});
    floor = p - bestBack + bestLength;
    return floor;
  });
  return matches;
}

}  // namespace patchwriter
