#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A fuzz input carries the old file and the patch: two bytes of old-file
// length (little-endian, cut to what follows), the old file, then the patch.
namespace fuzzinput {

struct Parts {
  const uint8_t* old;
  size_t oldSize;
  const uint8_t* patch;
  size_t patchSize;
};

inline Parts Split(const uint8_t* data, size_t size) {
  if (size < 2) return {data, 0, data, size};
  size_t oldSize = size_t(data[0]) | size_t(data[1]) << 8;
  if (oldSize > size - 2) oldSize = size - 2;
  return {data + 2, oldSize, data + 2 + oldSize, size - 2 - oldSize};
}

inline std::vector<uint8_t> Join(const std::vector<uint8_t>& old, const std::vector<uint8_t>& patch) {
  const size_t oldSize = old.size() > 0xFFFF ? 0xFFFF : old.size();
  std::vector<uint8_t> input = {uint8_t(oldSize & 0xFF), uint8_t(oldSize >> 8)};
  input.insert(input.end(), old.begin(), old.begin() + ptrdiff_t(oldSize));
  input.insert(input.end(), patch.begin(), patch.end());
  return input;
}

}  // namespace fuzzinput
