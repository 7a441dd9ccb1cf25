#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The first stage of matching a file too large for one suffix array: exact
// matches of at least kAnchorSpan bytes, found through the anchors of the old
// file. An anchor is a position whose next kAnchorSpan bytes hash to a value
// with its top bits clear, so both files pick the same places in content
// they share (one in about 256 bytes), wherever it moved to. The index holds
// 16 bytes per anchor: a 4 GiB file takes about 256 MiB.
namespace patchwriter {

constexpr size_t kAnchorSpan = 48;

struct LongMatch {
  size_t newStart;
  size_t oldStart;
  size_t length;
};

class AnchorIndex {
 public:
  // False when the memory for the index is not there.
  bool Build(const unsigned char* oldData, size_t oldSize);

  // The long matches of new[begin, end), in order, none overlapping, none
  // reaching outside [begin, end).
  std::vector<LongMatch> Find(const unsigned char* newData, size_t begin, size_t end) const;

 private:
  struct Anchor {
    uint64_t hash;
    uint64_t position;
  };
  const unsigned char* old_ = nullptr;
  size_t oldSize_ = 0;
  std::vector<Anchor> anchors_;  // by hash, then position
};

}  // namespace patchwriter
