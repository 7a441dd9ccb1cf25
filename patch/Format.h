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

// No file system holds a file of 2^62 bytes: a header length or size at or
// past this is corrupt, and below it sums of two lengths or positions stay
// inside int64_t.
constexpr int64_t kLargestLength = int64_t(1) << 62;

// Every 8 bytes are a value: whether it fits the file it describes is the
// reader's question. A negative zero reads as zero.
inline int64_t DecodeInteger(const unsigned char bytes[kIntegerSize]) {
  uint64_t magnitude = bytes[7] & 0x7F;
  for (int i = kIntegerSize - 2; i >= 0; --i) magnitude = magnitude << 8 | bytes[i];
  // magnitude < 2^63 here, so negating it cannot overflow.
  return (bytes[7] & 0x80) != 0 ? -int64_t(magnitude) : int64_t(magnitude);
}

}  // namespace patchformat
