#pragma once

#include <cstddef>
#include <cstdint>

namespace patchwriter {

// The sorted suffixes of one buffer (libdivsufsort), with a table of where
// each two-byte prefix starts so that a search begins in a small range.
// Indexes are 32-bit: the buffer must be below 2 GiB, which the maker keeps
// to by matching larger old files in windows (Differ.h, TwoStageSizes).
class SuffixArray {
 public:
  SuffixArray() = default;
  ~SuffixArray();
  SuffixArray(const SuffixArray&) = delete;
  SuffixArray& operator=(const SuffixArray&) = delete;

  // False when the memory for the array (4 bytes per byte of data) is not there.
  bool Build(const unsigned char* data, size_t size);

  struct Match {
    size_t position;  // in the indexed buffer
    size_t length;    // 0 when not even the first byte occurs
  };
  // The longest prefix of pattern[0, length) found in the buffer, looking at
  // no more than kMaxLength bytes: beyond that any candidate is as good.
  Match LongestMatch(const unsigned char* pattern, size_t length) const;

  static constexpr size_t kMaxLength = 1024;

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  int32_t* suffixes_ = nullptr;
  uint32_t* starts_ = nullptr;  // 65537 entries: first suffix of each prefix
};

}  // namespace patchwriter
