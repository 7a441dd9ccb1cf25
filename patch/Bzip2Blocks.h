#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bzip2 stream at bit level, as far as decoding its blocks apart needs:
//   "BZh" and the level digit ('1'..'9', blocks of level * 100000 bytes);
//   blocks, each starting with the 48-bit block magic and its 32-bit CRC;
//   the 48-bit end-of-stream magic and the 32-bit combined CRC (each block's
//   CRC folded in as combined = rotate-left-1(combined) ^ block CRC).
// Nothing is byte-aligned after the header, and the magics are not escaped:
// a block's compressed bits may contain either pattern by chance.
namespace bzip2blocks {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr int kMagicBits = 48;
constexpr int kHeaderBits = 32;

enum class Magic { kNone, kBlock, kEnd };

// The first bit position at or after `fromBit` where either magic lies wholly
// within `size` bytes; kNone if there is none.
Magic FindMagic(const unsigned char* data, size_t size, uint64_t fromBit, uint64_t& foundBit);

// `count` (at most 57) bits starting at bit `bit`, most significant first; the
// bits must lie within the data.
uint64_t ReadBits(const unsigned char* data, uint64_t bit, int count);

inline uint32_t FoldCrc(uint32_t combined, uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// One block of a stream made into a complete stream of its own, for
// BZ2_bzDecompress: the header with the stream's level digit, a tiny lead
// block, the block's bits, the end-of-stream magic and the combined CRC of
// the two. The lead is chosen by its length so that the block's last bit
// ends a byte: once the block's first byte has come out, the decoder has
// parsed all of the block, and if it has taken no byte past `blockEnd` then
// it read only the block's own bits (see BlockDecoder.cpp).
struct WrappedBlock {
  std::vector<unsigned char> bytes;
  size_t blockEnd = 0;      // bytes up to the block's last bit
  uint32_t leadOutput = 0;  // bytes the lead decodes to, ahead of the block's
};

// `bits` bits of a block starting at bit `fromBit` of `data` (the block magic
// first). False only if no lead blocks could be made (libbzip2 failing).
bool WrapBlock(char level, const unsigned char* data, uint64_t fromBit, uint64_t bits, uint32_t blockCrc,
               WrappedBlock& out);

}  // namespace bzip2blocks
