#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The first stage of matching a file too large for one suffix array: exact
// matches of at least kAnchorSpan bytes, found through the anchors of the old
// file. An anchor is a position whose next kAnchorSpan bytes hash to a value
// with its top bits clear, so both files pick the same places in content
// they share (one in about 256 bytes), wherever it moved to. The index holds
// 16 bytes per anchor: a 4 GiB file takes about 256 MiB. The old file is
// read a piece at a time, never held whole.
namespace patchwriter {

class ByteSource;

constexpr size_t kAnchorSpan = 48;

// newStart within the piece of the new file searched; oldStart within the
// whole old file, which may be larger than the address space.
struct LongMatch {
  size_t newStart;
  uint64_t oldStart;
  size_t length;
};

class AnchorIndex {
 public:
  // False when the memory for the index is not there or the file could
  // not be read.
  bool Build(ByteSource& oldFile);

  // The long matches of a piece of the new file held in memory, in order,
  // none overlapping, each checked byte for byte against the old file's.
  // False if the old file could not be read.
  bool Find(const unsigned char* newData, size_t size, ByteSource& oldFile,
            std::vector<LongMatch>& matches) const;

 private:
  struct Anchor {
    uint64_t hash;
    uint64_t position;
  };
  uint64_t oldSize_ = 0;
  std::vector<Anchor> anchors_;  // by hash, then position
};

}  // namespace patchwriter
