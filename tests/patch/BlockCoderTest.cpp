#include "patch/BlockCoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/ByteSource.h"
#include "patch/LargePatch.h"
#include "patch/Progress.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Sample(size_t size) {
  Bytes bytes(size);
  uint64_t state = 7;
  for (size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Mostly zeros with changes scattered, as a diff block is.
    bytes[i] = (state >> 52) == 0 ? static_cast<unsigned char>(state >> 33) : 0;
  }
  return bytes;
}

class Collect : public patchwriter::ByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  Bytes bytes_;
};

Bytes Code(patchwriter::PatchFormat format, const Bytes& data, size_t piece, unsigned workers) {
  Collect out;
  patchwriter::BlockCoder coder(format, patchwriter::ToolLevel(format), workers, out);
  for (size_t at = 0; at < data.size(); at += piece)
    EXPECT_TRUE(coder.Code(data.data() + at, std::min(piece, data.size() - at)));
  EXPECT_TRUE(coder.End());
  EXPECT_EQ(coder.out(), out.bytes_.size());
  return out.bytes_;
}

// A block's coded bytes depend on its bytes alone: not on the pieces it came
// in nor on the zstd coder's workers. A frame given its size in the header
// decodes to the block and says how large it is.
TEST(BlockCoder, SameBytesHoweverFedAndSizedFrameDecodes) {
  // Past one of bzip2's blocks or of the zstd coder's jobs, and of no
  // round size.
  for (const auto format : {patchwriter::PatchFormat::kBsdiff40, patchwriter::PatchFormat::kZstd}) {
    SCOPED_TRACE(patchwriter::CoderName(format));
    const Bytes data = Sample(
        (format == patchwriter::PatchFormat::kZstd ? patchwriter::kZstdJobSize : 900'000) + 4099);
    const Bytes whole = Code(format, data, data.size(), 1);
    EXPECT_EQ(Code(format, data, 65521, 3), whole);
    EXPECT_EQ(Code(format, data, 1 << 20, 8), whole);
    if (format != patchwriter::PatchFormat::kZstd) continue;

    std::vector<unsigned char> header;
    size_t replaced = 0;
    ASSERT_TRUE(patchwriter::SizedFrameHeader(whole.data(), whole.size(), data.size(), header,
                                              replaced));
    ASSERT_EQ(replaced, patchwriter::kZstdLeadBytes);
    Bytes frame = header;
    frame.insert(frame.end(), whole.begin() + ptrdiff_t(replaced), whole.end());
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), data.size());
    Bytes decoded(data.size() + 1);
    EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), frame.data(), frame.size()),
              data.size());
    decoded.resize(data.size());
    EXPECT_TRUE(decoded == data);
  }
}

// An empty block is coded in one go and sized already; bytes that are no
// frame's header are refused.
TEST(BlockCoder, EmptyFrameKeepsItsHeaderAndOthersAreRefused) {
  const Bytes empty = Code(patchwriter::PatchFormat::kZstd, {}, 1, 2);
  std::vector<unsigned char> header;
  size_t replaced = 1;
  ASSERT_TRUE(patchwriter::SizedFrameHeader(empty.data(), empty.size(), 0, header, replaced));
  EXPECT_EQ(replaced, 0u);
  EXPECT_EQ(ZSTD_getFrameContentSize(empty.data(), empty.size()), 0u);
  const Bytes other = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59};
  EXPECT_FALSE(patchwriter::SizedFrameHeader(other.data(), other.size(), 0, header, replaced));
  EXPECT_FALSE(patchwriter::SizedFrameHeader(empty.data(), 3, 0, header, replaced));
}

// A spill that refuses to take more after `room` bytes, as a full disk does.
class FullSpill : public patchwriter::Spill {
 public:
  explicit FullSpill(size_t room) : room_(room) {}
  bool Write(const void*, size_t size) override {
    if (size > room_) return false;
    room_ -= size;
    return true;
  }
  bool Rewind() override { return true; }
  bool Read(void*, size_t) override { return false; }

 private:
  size_t room_;
};

// A block that cannot be set aside ends the patch as a failure, whatever
// the matching's workers are doing, and nothing reaches the patch.
TEST(BlockCoder, FullSpillFailsThePatch) {
  Bytes old = Sample(size_t(3) << 20), updated = old;
  for (size_t i = 0; i < updated.size(); i += 3) updated[i] ^= 0x5A;  // mostly new bytes
  patchwriter::MemorySource oldFile(old.data(), old.size()), newFile(updated.data(), updated.size());
  patchwriter::LargeDiffOptions options;
  options.sizes = {1 << 20, 256 << 10, 64 << 10, 1 << 20, 4};
  patchwriter::MakeProgress progress;
  options.progress = &progress;
  for (const auto format : {patchwriter::PatchFormat::kBsdiff40, patchwriter::PatchFormat::kZstd}) {
    FullSpill diff(64 << 10), extra(64 << 10);
    Collect patch;
    uint64_t bytes = 1;
    EXPECT_NE(patchwriter::WriteLargePatch(oldFile, newFile, format, patchwriter::ToolLevel(format),
                                           options, diff, extra, patch, bytes),
              patchwriter::LargePatchResult::kDone);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(patch.bytes_.empty());
  }
}

}  // namespace
