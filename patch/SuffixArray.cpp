#include "patch/SuffixArray.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace patchwriter {
namespace {

constexpr size_t kPrefixes = 65536;

// Length of the common prefix of a and b, at most `limit`.
size_t CommonPrefix(const unsigned char* a, const unsigned char* b, size_t limit) {
  size_t k = 0;
  while (k + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + k, 8);
    memcpy(&y, b + k, 8);
    if (x != y) return k + size_t(__builtin_ctzll(x ^ y) / 8);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

}  // namespace

SuffixArray::~SuffixArray() {
  free(suffixes_);
  free(starts_);
}

bool SuffixArray::Build(const unsigned char* data, size_t size) {
  free(suffixes_);
  free(starts_);
  suffixes_ = nullptr;
  starts_ = nullptr;
  data_ = data;
  size_ = size;
  if (size == 0) return true;
  if (size > 0x7FFFFFFF) return false;
  suffixes_ = static_cast<int32_t*>(malloc(size * sizeof(int32_t)));
  starts_ = static_cast<uint32_t*>(calloc(kPrefixes + 1, sizeof(uint32_t)));
  if (suffixes_ == nullptr || starts_ == nullptr) return false;
  if (divsufsort(data, suffixes_, saidx_t(size)) != 0) return false;
  // A one-byte suffix "c" sorts just before "c\0...", so it goes with that
  // prefix and the table stays in suffix order.
  for (size_t i = 0; i < size; ++i) {
    const size_t at = size_t(suffixes_[i]);
    const size_t prefix = size_t(data[at]) << 8 | (at + 1 < size ? data[at + 1] : 0);
    ++starts_[prefix + 1];
  }
  for (size_t prefix = 1; prefix <= kPrefixes; ++prefix) starts_[prefix] += starts_[prefix - 1];
  return true;
}

SuffixArray::Match SuffixArray::LongestMatch(const unsigned char* pattern, size_t length) const {
  length = std::min(length, kMaxLength);
  if (size_ == 0 || length == 0) return {0, 0};
  size_t lo, hi;
  if (length >= 2 && starts_[size_t(pattern[0]) << 8 | pattern[1]] !=
                         starts_[(size_t(pattern[0]) << 8 | pattern[1]) + 1]) {
    const size_t prefix = size_t(pattern[0]) << 8 | pattern[1];
    lo = starts_[prefix];
    hi = starts_[prefix + 1];
  } else {
    lo = starts_[size_t(pattern[0]) << 8];
    hi = starts_[(size_t(pattern[0]) + 1) << 8];
    if (lo == hi) return {0, 0};
    length = 1;
  }
  // Binary search for where the pattern would sit among [lo, hi); the
  // longest match is one of its two neighbours. Both ends share a known
  // prefix with the pattern, so comparisons start after it.
  const auto suffixLength = [&](size_t index) { return size_ - size_t(suffixes_[index]); };
  const auto common = [&](size_t index, size_t from) {
    const size_t limit = std::min(length, suffixLength(index));
    return from + CommonPrefix(pattern + from, data_ + suffixes_[index] + from, limit - std::min(from, limit));
  };
  size_t loCommon = common(lo, 0);
  if (loCommon == length) return {size_t(suffixes_[lo]), length};
  size_t hiCommon = common(hi - 1, 0);
  if (hiCommon == length) return {size_t(suffixes_[hi - 1]), length};
  // Invariant: the pattern sorts after suffix lo-1... we keep [lo, hi - 1]
  // as the candidates and narrow it while more than two remain.
  size_t left = lo, right = hi - 1;
  while (right - left > 1) {
    const size_t mid = left + (right - left) / 2;
    const size_t l = common(mid, std::min(loCommon, hiCommon));
    if (l == length) return {size_t(suffixes_[mid]), length};
    const bool suffixBefore =
        l == suffixLength(mid) || data_[size_t(suffixes_[mid]) + l] < pattern[l];
    if (suffixBefore) {
      left = mid;
      loCommon = l;
    } else {
      right = mid;
      hiCommon = l;
    }
  }
  return loCommon >= hiCommon ? Match{size_t(suffixes_[left]), loCommon}
                              : Match{size_t(suffixes_[right]), hiCommon};
}

}  // namespace patchwriter
