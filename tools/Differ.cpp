#include "tools/Differ.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace patchwriter {
namespace {

// The old file is indexed by windows of kWindow bytes starting every kStride
// bytes, so any stretch shared exactly over kWindow + kStride - 1 bytes is
// found wherever it moved to. 16 bytes keeps the index at a quarter of the
// old file's size (one 32-bit slot per 8 bytes).
constexpr size_t kWindow = 32;
constexpr size_t kStride = 16;
// Bytes that must agree before trying to pick up the last match's offset again.
constexpr size_t kProbe = 8;
// Shorter stretches cost more as a triple than as new bytes.
constexpr size_t kMinMatch = 32;
// Extension runs on through changed bytes until matches minus mismatches has
// fallen this far below its best: scattered edits stay inside one stretch,
// while unrelated data ends it within a few dozen bytes.
constexpr int64_t kGiveUp = 32;
constexpr size_t kNone = SIZE_MAX;

uint64_t Load64(const unsigned char* p) {
  uint64_t value;
  memcpy(&value, p, sizeof value);
  return value;
}

uint64_t HashWindow(const unsigned char* p) {
  uint64_t h = Load64(p) * 0x9E3779B97F4A7C15ULL;
  h ^= Load64(p + 8) * 0xC2B2AE3D27D4EB4FULL;
  h ^= Load64(p + 16) * 0x165667B19E3779F9ULL;
  h ^= Load64(p + 24) * 0xD6E8FEB86659FD93ULL;
  return h ^ (h >> 31);
}

class WindowIndex {
 public:
  WindowIndex(const unsigned char* data, size_t size) : data_(data) {
    if (size < kWindow) return;
    const size_t windows = (size - kWindow) / kStride + 1;
    bits_ = 10;
    while ((size_t(1) << bits_) < windows * 2) ++bits_;
    slots_.assign(size_t(1) << bits_, 0);
    for (size_t position = 0; position + kWindow <= size; position += kStride) {
      slots_[Slot(data + position)] = uint32_t(position + 1);
    }
  }

  // An old position whose window equals the kWindow bytes at p, or kNone.
  size_t Find(const unsigned char* p) const {
    if (slots_.empty()) return kNone;
    const uint32_t entry = slots_[Slot(p)];
    if (entry == 0) return kNone;
    const size_t position = entry - 1;
    return memcmp(data_ + position, p, kWindow) == 0 ? position : kNone;
  }

 private:
  size_t Slot(const unsigned char* p) const { return size_t(HashWindow(p) >> (64 - bits_)); }

  const unsigned char* data_;
  unsigned bits_ = 0;
  std::vector<uint32_t> slots_;
};

size_t ExtendForward(const unsigned char* a, const unsigned char* b, size_t limit) {
  int64_t score = 0, best = 0;
  size_t bestLength = 0, k = 0;
  while (k < limit) {
    if (k + 8 <= limit && Load64(a + k) == Load64(b + k)) {
      k += 8;
      score += 8;
      if (score > best) best = score, bestLength = k;
      continue;
    }
    if (a[k] == b[k]) {
      if (++score > best) best = score, bestLength = k + 1;
    } else if (--score < best - kGiveUp) {
      break;
    }
    ++k;
  }
  return bestLength;
}

// Same rule backwards from a and b (exclusive), at most `limit` bytes.
size_t ExtendBackward(const unsigned char* a, const unsigned char* b, size_t limit) {
  int64_t score = 0, best = 0;
  size_t bestLength = 0;
  for (size_t k = 1; k <= limit; ++k) {
    if (a[-ptrdiff_t(k)] == b[-ptrdiff_t(k)]) {
      if (++score > best) best = score, bestLength = k;
    } else if (--score < best - kGiveUp) {
      break;
    }
  }
  return bestLength;
}

struct Match {
  size_t newStart;
  size_t oldStart;
  size_t length;
};

std::vector<Match> FindMatches(const unsigned char* oldData, size_t oldSize,
                               const unsigned char* newData, size_t newSize) {
  const WindowIndex index(oldData, oldSize);
  std::vector<Match> matches;
  size_t coveredEnd = 0;  // end in the new file of the last match
  size_t lastOldEnd = 0;  // and where it ended in the old file
  size_t p = 0;
  while (p + kProbe <= newSize) {
    const auto tryAt = [&](size_t q) {
      return ExtendForward(newData + p, oldData + q, std::min(newSize - p, oldSize - q));
    };
    size_t q = kNone, forward = 0;
    // Keep the offset of the last match first: after a burst of edits the
    // old and new files usually line up again where they did before.
    const size_t resumed = lastOldEnd + (p - coveredEnd);
    if (resumed + kProbe <= oldSize && Load64(newData + p) == Load64(oldData + resumed)) {
      forward = tryAt(resumed);
      q = resumed;
    }
    if (forward < kMinMatch && p + kWindow <= newSize) {
      const size_t found = index.Find(newData + p);
      if (found != kNone && found != q) {
        const size_t length = tryAt(found);
        if (length > forward) forward = length, q = found;
      }
    }
    if (forward < kMinMatch) {
      ++p;
      continue;
    }
    const size_t back =
        ExtendBackward(newData + p, oldData + q, std::min(p - coveredEnd, q));
    matches.push_back({p - back, q - back, back + forward});
    p += forward;
    coveredEnd = p;
    lastOldEnd = q + forward;
  }
  return matches;
}

}  // namespace

PatchContent ComputeDifference(const unsigned char* oldData, size_t oldSize,
                               const unsigned char* newData, size_t newSize) {
  std::vector<Match> matches;
  // The engine starts at old position 0; an empty first stretch moves it.
  matches.push_back({0, 0, 0});
  const std::vector<Match> found = FindMatches(oldData, oldSize, newData, newSize);
  matches.insert(matches.end(), found.begin(), found.end());

  PatchContent content;
  content.newSize = int64_t(newSize);
  size_t matched = 0;
  for (const Match& match : matches) matched += match.length;
  content.diff.resize(matched);
  content.extra.resize(newSize - matched);
  content.triples.reserve(matches.size());

  unsigned char* diff = content.diff.data();
  unsigned char* extra = content.extra.data();
  for (size_t i = 0; i < matches.size(); ++i) {
    const Match& match = matches[i];
    const bool last = i + 1 == matches.size();
    const size_t newEnd = match.newStart + match.length;
    const size_t oldEnd = match.oldStart + match.length;
    const size_t gapEnd = last ? newSize : matches[i + 1].newStart;
    const size_t nextOld = last ? oldEnd : matches[i + 1].oldStart;
    for (size_t k = 0; k < match.length; ++k) {
      *diff++ = static_cast<unsigned char>(newData[match.newStart + k] - oldData[match.oldStart + k]);
    }
    if (gapEnd > newEnd) {
      memcpy(extra, newData + newEnd, gapEnd - newEnd);
      extra += gapEnd - newEnd;
    }
    content.triples.push_back({int64_t(match.length), int64_t(gapEnd - newEnd),
                               int64_t(nextOld) - int64_t(oldEnd)});
  }
  return content;
}

}  // namespace patchwriter
