#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

inline uint32_t CrcOf(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// `bytes` with four bytes added so that its CRC-32 is `wanted`, as anyone can
// make a file match a CRC-32: the CRC of a fixed prefix is affine in the
// last 32 bits, so they are solved for over GF(2).
inline std::string WithForcedCrc(const std::string& bytes, uint32_t wanted) {
  const auto crcWith = [&](uint32_t tail) {
    std::string candidate = bytes;
    for (int i = 0; i < 4; ++i) candidate += static_cast<char>((tail >> (8 * i)) & 0xff);
    return CrcOf(candidate);
  };
  const uint32_t base = crcWith(0);
  // Row i: the effect of bit i of the tail, with the tail's bit alongside.
  uint32_t effect[32], bit[32];
  for (int i = 0; i < 32; ++i) {
    effect[i] = crcWith(1u << i) ^ base;
    bit[i] = 1u << i;
  }
  uint32_t target = wanted ^ base, tail = 0;
  // Gaussian elimination: each pivot clears one bit of the effects.
  int rank = 0;
  for (int column = 31; column >= 0 && rank < 32; --column) {
    int pivot = -1;
    for (int row = rank; row < 32 && pivot < 0; ++row)
      if ((effect[row] >> column) & 1) pivot = row;
    if (pivot < 0) continue;
    std::swap(effect[pivot], effect[rank]);
    std::swap(bit[pivot], bit[rank]);
    for (int row = 0; row < 32; ++row) {
      if (row != rank && ((effect[row] >> column) & 1)) {
        effect[row] ^= effect[rank];
        bit[row] ^= bit[rank];
      }
    }
    if ((target >> column) & 1) {
      target ^= effect[rank];
      tail ^= bit[rank];
    }
    ++rank;
  }
  std::string forged = bytes;
  for (int i = 0; i < 4; ++i) forged += static_cast<char>((tail >> (8 * i)) & 0xff);
  return forged;
}
