#include "patch/LongMatches.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <new>

#include "patch/ByteSource.h"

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


// The old file is indexed in pieces of this size (and the span after each).
constexpr size_t kBuildPiece = size_t(16) << 20;

// Old bytes are compared with the new in reads that start small, as most
// candidates part soon, and grow while they go on agreeing.
constexpr size_t kFirstRead = size_t(4) << 10;
constexpr size_t kLargestRead = size_t(1) << 20;

// How many bytes of new[0, limit) agree with the old file from `q` on.
bool AgreeForward(const unsigned char* newBytes, size_t limit, ByteSource& old, uint64_t q,
                  std::vector<unsigned char>& buffer, size_t& agreed) {
  agreed = 0;
  size_t read = kFirstRead;
  while (agreed < limit) {
    const size_t count = std::min(read, limit - agreed);
    if (!old.ReadAt(q + agreed, buffer.data(), count)) return false;
    size_t k = 0;
    while (k < count && buffer[k] == newBytes[agreed + k]) ++k;
    agreed += k;
    if (k < count) break;
    read = std::min(read * 4, kLargestRead);
  }
  return true;
}

// How many bytes before newEnd agree with those before the old file's `q`,
// looking at no more than `limit`.
bool AgreeBackward(const unsigned char* newEnd, size_t limit, ByteSource& old, uint64_t q,
                   std::vector<unsigned char>& buffer, size_t& agreed) {
  agreed = 0;
  size_t read = kFirstRead;
  while (agreed < limit) {
    const size_t count = std::min(read, limit - agreed);
    if (!old.ReadAt(q - agreed - count, buffer.data(), count)) return false;
    size_t k = 0;
    while (k < count && buffer[count - 1 - k] == newEnd[-1 - ptrdiff_t(agreed + k)]) ++k;
    agreed += k;
    if (k < count) break;
    read = std::min(read * 4, kLargestRead);
  }
  return true;
}

}  // namespace

bool AnchorIndex::Build(ByteSource& oldFile) {
  oldSize_ = oldFile.Size();
  anchors_.clear();
  // The file in pieces of a fixed size, each searched on its own from its
  // start (the span after it read too) on as many threads as there are
  // cores: the anchors depend on the piece size alone.
  const size_t pieces = size_t((oldSize_ + kBuildPiece - 1) / kBuildPiece);
  std::vector<std::vector<Anchor>> found(pieces);
  std::atomic<size_t> next(0);
  std::atomic<bool> failed(false);
  const auto work = [&] {
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kBuildPiece + kAnchorSpan]);
    if (!piece) {
      failed = true;
      return;
    }
    for (size_t k; !failed && (k = next++) < pieces;) {
      const uint64_t at = uint64_t(k) * kBuildPiece;
      const size_t length = size_t(std::min<uint64_t>(kBuildPiece + kAnchorSpan - 1, oldSize_ - at));
      if (!oldFile.ReadAt(at, piece.get(), length)) {
        failed = true;
        return;
      }
      std::vector<Anchor>& anchors = found[k];
      // About one anchor in 2^kAnchorBits bytes.
      anchors.reserve(length >> (kAnchorBits - 1));
      ForEachAnchor(piece.get(), 0, length, [&](size_t p, uint64_t hash) {
        // A run of one byte (a sparse file's hole) would give an anchor every
        // span: the first stands for the run, the new file's match runs on
        // through it.
        if (p < kBuildPiece && (anchors.empty() || anchors.back().hash != hash))
          anchors.push_back({hash, at + p});
        return p + kAnchorSpan;
      });
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (size_t t = 1; t < std::min<size_t>(cores, pieces); ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  if (failed) return false;
  size_t total = 0;
  for (const std::vector<Anchor>& part : found) total += part.size();
  std::vector<Anchor> anchors;
  anchors.reserve(total);
  for (std::vector<Anchor>& part : found) {
    anchors.insert(anchors.end(), part.begin(), part.end());
    part = std::vector<Anchor>();
  }
  std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
  anchors_ = std::move(anchors);
  return true;
}

bool AnchorIndex::Find(const unsigned char* newData, size_t size, ByteSource& oldFile,
                       std::vector<LongMatch>& matches) const {
  matches.clear();
  std::vector<unsigned char> buffer(kLargestRead);
  bool readable = true;
  size_t floor = 0;  // the end of the last match: none reaches back over it
  ForEachAnchor(newData, 0, size, [&](size_t p, uint64_t hash) -> size_t {
    if (!readable) return size;
    const auto byHash = [](const Anchor& a, uint64_t h) { return a.hash < h; };
    auto it = std::lower_bound(anchors_.begin(), anchors_.end(), hash, byHash);
    // Of the old anchors with this content, the first few: a block repeated
    // throughout the old file would cost a comparison each.
    size_t bestLength = 0, bestBack = 0;
    uint64_t bestOld = 0;
    for (int tried = 0; it != anchors_.end() && it->hash == hash && tried < 8; ++it, ++tried) {
      const uint64_t q = it->position;
      size_t ahead = 0, back = 0;
      const size_t forward = size_t(std::min<uint64_t>(size - p, oldSize_ - q));
      if (!AgreeForward(newData + p, forward, oldFile, q, buffer, ahead)) {
        readable = false;
        return size;
      }
      if (ahead < kAnchorSpan) continue;
      const size_t backLimit = size_t(std::min<uint64_t>(p - floor, q));
      if (!AgreeBackward(newData + p, backLimit, oldFile, q, buffer, back)) {
        readable = false;
        return size;
      }
      if (ahead + back > bestLength) bestLength = ahead + back, bestOld = q, bestBack = back;
    }
    if (bestLength < kShortest) return p + 1;
    matches.push_back({p - bestBack, bestOld - bestBack, bestLength});
    floor = p - bestBack + bestLength;
    return floor;
  });
  return readable;
}

}  // namespace patchwriter
