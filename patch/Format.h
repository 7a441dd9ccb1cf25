#pragma once

#include <cstddef>
#include <cstdint>

// The two patch formats, as both the engine and the maker know them. BSDIFF40:
//   header (32 bytes): the magic, then three patch integers: the length of the
//     compressed control block, the length of the compressed diff block, and
//     the size of the new file;
//   control block: triples of patch integers (diff length, extra length, move
//     of the old position), bzip2-compressed;
//   diff block: bytes added onto the old file's, bzip2-compressed;
//   extra block: bytes taken as they are, bzip2-compressed, up to the end.
// TARNZ1 (the zstd format): the same layout and meaning under its own magic,
// each of the three blocks exactly one zstd frame (its content size in the
// frame header, no dictionary) instead of a bzip2 stream; an empty block is a
// frame holding nothing.
namespace patchformat {

constexpr char kBsdiff40Magic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
constexpr char kZstdMagic[8] = {'T', 'A', 'R', 'N', 'Z', 'S', 'T', '1'};
// The largest window a zstd frame may ask for: three streams of 8 MiB keep
// the engine inside its 64 MiB, and a 32-bit process inside its address space.
constexpr int kZstdMaxWindowLog = 23;
constexpr int kIntegerSize = 8;
constexpr int kHeaderSize = 32;
constexpr int kControlLengthOffset = 8;
constexpr int kDiffLengthOffset = 16;
constexpr int kNewSizeOffset = 24;
constexpr int kTripleSize = 3 * kIntegerSize;

// Patch integers are 8 bytes of sign and magnitude: the magnitude
// little-endian in 63 bits, the sign in the top bit.
inline void EncodeInteger(int64_t value, unsigned char out[kIntegerSize]) {
  uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  for (int i = 0; i < kIntegerSize; ++i) {
    out[i] = static_cast<unsigned char>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  out[7] &= 0x7F;
  if (value < 0) out[7] |= 0x80;
}

// The engine's reading: only magnitudes that fit a signed 32-bit integer are
// accepted. Anything larger cannot describe a file this program supports and
// is treated as corruption; false for those.
inline bool DecodeInteger(const unsigned char bytes[kIntegerSize], int32_t& value) {
  if (bytes[4] != 0 || bytes[5] != 0 || bytes[6] != 0 || (bytes[7] & 0x7F) != 0 ||
      (bytes[3] & 0x80) != 0) {
    return false;
  }
  const uint32_t magnitude = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                             uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // magnitude < 2^31 here, so negating it cannot overflow.
  const int32_t signedMagnitude = int32_t(magnitude);
  value = (bytes[7] & 0x80) != 0 ? -signedMagnitude : signedMagnitude;
  return true;
}

}  // namespace patchformat
