// The patch's streams decoded on their own threads, block by block: every
// patch must give what the sequential decoder gives (result, diagnostic and
// new file), whether its streams are whole, damaged, or read only in part.
#include "patch/BlockDecoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "patch/Bzip2Blocks.h"
#include "patch/PatchWriter.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"

using fixture::Bytes;
using fixture::Part;
using fixture::PatchBuilder;

namespace {

// With no two neighbouring bytes equal, bzip2's first run-length stage
// leaves the data as it is and a level-L block holds exactly L * 100000 - 19
// bytes: block boundaries in the decoded stream are known.
constexpr size_t kLevel1Block = 99981;
constexpr size_t kLevel8Block = 799981;

uint32_t Next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

Bytes NoRuns(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(Next(seed));
    if (i > 0 && bytes[i] == bytes[i - 1]) bytes[i] ^= 1;
  }
  return bytes;
}

Bytes Compress(const Bytes& data, int level) {
  Bytes out;
  EXPECT_TRUE(patchwriter::CompressBlock(data.data(), data.size(), level, out));
  return out;
}

// Every bit position holding the block magic, real or by chance.
std::vector<uint64_t> BlockMagics(const Bytes& stream) {
  std::vector<uint64_t> found;
  uint64_t bit = 0;
  for (;;) {
    const bzip2blocks::Magic magic = bzip2blocks::FindMagic(stream.data(), stream.size(), bit, bit);
    if (magic == bzip2blocks::Magic::kNone) return found;
    if (magic == bzip2blocks::Magic::kBlock) found.push_back(bit);
    ++bit;
  }
}

// A patch whose new file is the first `newSize` bytes of the extra stream.
Bytes ExtraPatch(const Bytes& compressedExtra, size_t newSize) {
  return PatchBuilder()
      .Triple(0, int64_t(newSize), 0)
      .NewSize(int64_t(newSize))
      .ReplaceBlock(Part::kExtra, compressedExtra)
      .Build();
}

Bytes Prefix(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(size)); }

struct Result {
  bool applied;
  std::string diagnostic;
  Bytes output;
};

class BlockDecoderTest : public testing::Test {
 protected:
  void TearDown() override { blockdecoder::SetDecoding(blockdecoder::Decoding::kBySize); }

  Result Apply(const Bytes& patch, const Bytes& old, blockdecoder::Decoding decoding) {
    blockdecoder::SetDecoding(decoding);
    WriteFile(oldPath_, old);
    WriteFile(patchPath_, patch);
    std::filesystem::remove(newPath_);
    std::string diagnostic;
    const bool applied = ApplyPatchFiles(oldPath_.c_str(), newPath_.c_str(), patchPath_.c_str(), &diagnostic);
    blockdecoder::SetDecoding(blockdecoder::Decoding::kBySize);
    return {applied, diagnostic, applied ? ReadFile(newPath_) : Bytes()};
  }

  // Both decoders on the same patch, and the engine's own choice between
  // them (which reads a stream of unknown length to judge it, then starts
  // over): they must agree in everything.
  Result ApplyBoth(const Bytes& patch, const Bytes& old = {}) {
    const Result parallel = Apply(patch, old, blockdecoder::Decoding::kThreaded);
    for (const blockdecoder::Decoding other :
         {blockdecoder::Decoding::kSequential, blockdecoder::Decoding::kBySize}) {
      const Result result = Apply(patch, old, other);
      EXPECT_EQ(parallel.applied, result.applied);
      EXPECT_EQ(parallel.diagnostic, result.diagnostic);
      EXPECT_TRUE(parallel.output == result.output) << "new files differ";
    }
    return parallel;
  }

  // A folder of its own: the other test files' folder (the default name)
  // lives for the whole program, and this one goes after each test.
  TestFolder folder_{"tarn-block-decoder-tests"};
  const std::string oldPath_ = folder_.Path("old");
  const std::string newPath_ = folder_.Path("new");
  const std::string patchPath_ = folder_.Path("patch");
};

TEST_F(BlockDecoderTest, ThreeMultiBlockStreamsRoundTrip) {
  // Short triples in the thousands: all three streams span several level-1
  // blocks and are read in turns, a few dozen bytes at a time.
  constexpr int kTriples = 12000, kDiff = 30, kExtra = 20;
  const Bytes old = NoRuns(kTriples * kDiff, 1);
  const Bytes diff = NoRuns(kTriples * kDiff, 2);
  const Bytes extra = NoRuns(kTriples * kExtra, 3);
  PatchBuilder builder;
  Bytes expected;
  for (int t = 0; t < kTriples; ++t) {
    builder.Triple(kDiff, kExtra, 0);
    for (int i = 0; i < kDiff; ++i) {
      const size_t at = size_t(t) * kDiff + size_t(i);
      expected.push_back(static_cast<unsigned char>(old[at] + diff[at]));
    }
    expected.insert(expected.end(), extra.begin() + t * kExtra, extra.begin() + (t + 1) * kExtra);
  }
  Bytes control;
  for (int t = 0; t < kTriples; ++t) {
    for (const int64_t field : {int64_t(kDiff), int64_t(kExtra), int64_t(0)}) {
      const Bytes bytes = fixture::Field(field);
      control.insert(control.end(), bytes.begin(), bytes.end());
    }
  }
  const Bytes compressed[] = {Compress(control, 1), Compress(diff, 1), Compress(extra, 1)};
  for (const Bytes& stream : compressed) ASSERT_GE(BlockMagics(stream).size(), 2u);
  const Bytes patch = builder.NewSize(int64_t(expected.size()))
                          .ReplaceBlock(Part::kControl, compressed[0])
                          .ReplaceBlock(Part::kDiff, compressed[1])
                          .ReplaceBlock(Part::kExtra, compressed[2])
                          .Build();
  const Result result = ApplyBoth(patch, old);
  EXPECT_TRUE(result.applied) << result.diagnostic;
  EXPECT_TRUE(result.output == expected);
}

// bzip2's block CRC: CRC-32 taken most significant bit first.
uint32_t UpdateCrc(uint32_t crc, const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= uint32_t(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A level-8 block whose header holds the block magic by chance: the header
// is the CRC (32 bits), a zero bit, the origin pointer (24 bits) and the
// map of which 16-byte ranges occur (16 bits). The magic's first 10 bits
// end the CRC, its next 25 are the zero bit and an origin pointer of
// 706866, its last 13 the range map's first 13. The origin pointer is the
// rank of the block's own rotation among its sorted rotations: a first byte
// occurring nowhere else, with exactly 706866 smaller bytes in the block,
// gives it. Two bytes at the end choose the CRC's low bits.
Bytes BlockWithMagicInItsHeader() {
  constexpr unsigned char kFirst = 0x40;
  constexpr size_t kSmaller = 706866;
  // Ranges 0, 3, 4, 6, 8, 9 and 12 occur, the others of the first 13 not.
  std::vector<unsigned char> smaller, larger;
  for (int b = 0x00; b < 0x10; ++b) smaller.push_back(static_cast<unsigned char>(b));
  for (int b = 0x30; b < 0x40; ++b) smaller.push_back(static_cast<unsigned char>(b));
  for (int b = 0x41; b < 0x50; ++b) larger.push_back(static_cast<unsigned char>(b));
  for (int b = 0x60; b < 0x70; ++b) larger.push_back(static_cast<unsigned char>(b));
  for (int b = 0x80; b < 0xA0; ++b) larger.push_back(static_cast<unsigned char>(b));
  for (int b = 0xC0; b < 0xD0; ++b) larger.push_back(static_cast<unsigned char>(b));
  Bytes block = {kFirst};
  uint32_t seed = 7;
  size_t smallerLeft = kSmaller, largerLeft = kLevel8Block - 1 - kSmaller - 2;
  while (smallerLeft + largerLeft > 0) {
    const bool small = Next(seed) % (smallerLeft + largerLeft) < smallerLeft;
    const std::vector<unsigned char>& from = small ? smaller : larger;
    (small ? smallerLeft : largerLeft) -= 1;
    unsigned char b = from[Next(seed) % from.size()];
    while (b == block.back()) b = from[Next(seed) % from.size()];
    block.push_back(b);
  }
  const uint32_t crc = UpdateCrc(0xFFFFFFFFu, block.data(), block.size());
  for (const unsigned char a : larger) {
    for (const unsigned char b : larger) {
      const unsigned char tail[2] = {a, b};
      if (a == block.back() || a == b || (~UpdateCrc(crc, tail, 2) & 0x3FF) != 0xC5) continue;
      block.push_back(a);
      block.push_back(b);
      return block;
    }
  }
  ADD_FAILURE() << "no tail gives the CRC";
  return block;
}

TEST_F(BlockDecoderTest, BlockMagicInsideABlock) {
  const Bytes crafted = BlockWithMagicInItsHeader();
  Bytes data = NoRuns(kLevel8Block, 11);
  if (data.back() == crafted.front()) data.back() ^= 1;
  data.insert(data.end(), crafted.begin(), crafted.end());
  Bytes after = NoRuns(30000, 12);
  if (after.front() == data.back()) after.front() ^= 1;
  data.insert(data.end(), after.begin(), after.end());
  const Bytes stream = Compress(data, 8);
  // Three blocks, four magics: the fixture holds what it is for.
  ASSERT_EQ(BlockMagics(stream).size(), 4u);

  const Result result = ApplyBoth(ExtraPatch(stream, data.size()));
  EXPECT_TRUE(result.applied) << result.diagnostic;
  EXPECT_TRUE(result.output == data);
}

enum class Damage { kNone, kCrc, kCut, kGarbage };

// Six level-1 blocks, the third one damaged; new files ending at chosen
// points of the stream, so that some reads stop short of the damage, some
// right at a block's end, some in it.
TEST_F(BlockDecoderTest, DamagedMiddleBlockReadToChosenPoints) {
  const Bytes data = NoRuns(5 * kLevel1Block + 5000, 21);
  const Bytes whole = Compress(data, 1);
  const std::vector<uint64_t> magics = BlockMagics(whole);
  ASSERT_EQ(magics.size(), 6u);
  const uint64_t damagedStart = magics[2], damagedEnd = magics[3];

  const Damage damages[] = {Damage::kNone, Damage::kCrc, Damage::kCut, Damage::kGarbage};
  const size_t ends[] = {kLevel1Block + 500,     2 * kLevel1Block, 2 * kLevel1Block + 1,
                         2 * kLevel1Block + 700, 3 * kLevel1Block, data.size(),
                         data.size() + 1};
  for (const Damage damage : damages) {
    Bytes stream = whole;
    switch (damage) {
      case Damage::kNone:
        break;
      case Damage::kCrc: {
        const uint64_t bit = damagedStart + bzip2blocks::kMagicBits + 5;
        stream[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
        break;
      }
      case Damage::kCut:
        stream.resize(size_t((damagedStart + damagedEnd) / 16));
        break;
      case Damage::kGarbage:
        for (size_t i = 0; i < 16; ++i) stream[size_t((damagedStart + damagedEnd) / 16) + i] ^= 0x5A;
        break;
    }
    for (const size_t end : ends) {
      SCOPED_TRACE("damage " + std::to_string(int(damage)) + ", new file of " + std::to_string(end));
      const Result result = ApplyBoth(ExtraPatch(stream, end));
      if (end <= kLevel1Block + 500 || (damage == Damage::kNone && end <= data.size())) {
        EXPECT_TRUE(result.applied) << result.diagnostic;
        EXPECT_TRUE(result.output == Prefix(data, end));
      }
      if (end > data.size()) {
        EXPECT_EQ(result.diagnostic, "Corrupt patch\n");
      }
    }
  }
}

// A zstd-format patch whose new file is the first `newSize` bytes of the
// extra block's frame.
Bytes ZstdExtraPatch(const Bytes& frame, size_t newSize) {
  return PatchBuilder(fixture::Format::kZstd)
      .Triple(0, int64_t(newSize), 0)
      .NewSize(int64_t(newSize))
      .ReplaceBlock(Part::kExtra, frame)
      .Build();
}

// Large enough for a frame to be decoded on its own thread and in several
// pieces ahead of the reads; its checksum wrong or missing, cut, or garbled
// three quarters in, and read to points before, at and after the pieces'
// ends and the frame's: the thread and the sequential decoding agree
// everywhere, a read that takes the frame's last byte needs its checksum
// there and matching (zstd itself holds back the last block's bytes on a
// wrong one, but hands them over when the checksum is missing), and no
// partial file is left.
TEST_F(BlockDecoderTest, ZstdFrameDamagedReadToChosenPoints) {
  constexpr size_t kPiece = 256 * 1024;
  Bytes data(5 * kPiece + 12345);
  uint32_t seed = 7;
  for (unsigned char& byte : data) byte = static_cast<unsigned char>('a' + ((Next(seed) >> 16) & 15));
  Bytes whole(ZSTD_compressBound(data.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  const size_t size = ZSTD_compress2(context, whole.data(), whole.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  ASSERT_FALSE(ZSTD_isError(size));
  whole.resize(size);

  enum class Damage { kNone, kChecksum, kNoChecksum, kCut, kGarbage };
  const size_t ends[] = {100'000, kPiece, kPiece + 1, 3 * kPiece, data.size() - 1, data.size(), data.size() + 1};
  for (const Damage damage :
       {Damage::kNone, Damage::kChecksum, Damage::kNoChecksum, Damage::kCut, Damage::kGarbage}) {
    Bytes frame = whole;
    const size_t threeQuarters = frame.size() * 3 / 4;
    switch (damage) {
      case Damage::kNone:
        break;
      case Damage::kChecksum:
        frame.back() ^= 1;
        break;
      case Damage::kNoChecksum:
        frame.resize(frame.size() - 4);
        break;
      case Damage::kCut:
        frame.resize(threeQuarters);
        break;
      case Damage::kGarbage:
        for (size_t i = 0; i < 64; ++i) frame[threeQuarters + i] ^= 0x5A;
        break;
    }
    for (const size_t end : ends) {
      SCOPED_TRACE("damage " + std::to_string(int(damage)) + ", new file of " + std::to_string(end));
      const Result result = ApplyBoth(ZstdExtraPatch(frame, end));
      EXPECT_TRUE(PartialFilesBeside(newPath_).empty());
      // Without its checksum the frame's bytes all come out: only the read
      // of the last one fails.
      const bool whole = damage == Damage::kNone || (damage == Damage::kNoChecksum && end < data.size());
      if (end <= 3 * kPiece || (whole && end <= data.size())) {
        EXPECT_TRUE(result.applied) << result.diagnostic;
        EXPECT_TRUE(result.output == Prefix(data, end));
      } else {
        EXPECT_FALSE(result.applied);
        EXPECT_EQ(result.diagnostic, "Corrupt patch\n");
      }
    }
  }
}

}  // namespace
