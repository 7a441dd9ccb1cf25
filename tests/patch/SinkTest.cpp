// The new file as the engine hands it to a sink, written on a thread of its
// own while the next buffer is rebuilt: the sink still sees every byte once,
// in order, and a write it refuses stops the writing and is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"

using fixture::Bytes;
using fixture::Format;
using fixture::PatchBuilder;

namespace {

const TestFolder& Folder() {
  static const TestFolder folder("tarn-sink-tests");
  return folder;
}

// Keeps what it is given, and refuses the write numbered `failAt` (from 1).
class RecordingSink : public PatchSink {
 public:
  explicit RecordingSink(int failAt) : failAt_(failAt) {}
  bool Write(const void* data, uint32_t size, std::string& error) override {
    ++calls;
    if (calls == failAt_) {
      error = "There is not enough space on the disk.\n";
      return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    received.insert(received.end(), bytes, bytes + size);
    return true;
  }
  int calls = 0;
  Bytes received;

 private:
  int failAt_;
};

class Progress : public PatchProgress {
 public:
  void Written(uint64_t bytes) override { seen.push_back(bytes); }
  std::vector<uint64_t> seen;
};

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

// A new file of five buffers and a bit: the old file with a few bytes
// changed, then some extra bytes.
struct Pair {
  Bytes old, diff, extra, expected;
};

Pair MakePair() {
  Pair pair;
  pair.old = Noise((5 << 20) + 4097, 1);
  pair.diff.assign(pair.old.size(), 0);
  for (size_t at = 1000; at < pair.diff.size(); at += 777777) pair.diff[at] = 3;
  pair.extra = Noise(12345, 2);
  pair.expected = pair.old;
  for (size_t i = 0; i < pair.diff.size(); ++i) pair.expected[i] = static_cast<unsigned char>(pair.expected[i] + pair.diff[i]);
  pair.expected.insert(pair.expected.end(), pair.extra.begin(), pair.extra.end());
  return pair;
}

std::string ApplyInto(const Pair& pair, Format format, RecordingSink& sink, Progress* progress, bool& applied) {
  const std::string oldPath = Folder().Path("old"), patchPath = Folder().Path("patch");
  PatchBuilder patch(format);
  patch.Triple(int64_t(pair.diff.size()), int64_t(pair.extra.size()), 0)
      .Diff(pair.diff)
      .Extra(pair.extra)
      .NewSize(int64_t(pair.expected.size()));
  WriteFile(oldPath, pair.old);
  WriteFile(patchPath, patch.Build());
  std::string diagnostic;
  applied = ApplyPatchToSink(oldPath.c_str(), patchPath.c_str(), sink, "new", &diagnostic, progress);
  return diagnostic;
}

TEST(SinkTest, EveryByteOnceInOrderWithProgressOnTheWay) {
  const Pair pair = MakePair();
  for (Format format : {Format::kBsdiff40, Format::kZstd}) {
    SCOPED_TRACE(fixture::FormatName(format));
    RecordingSink sink(0);
    Progress progress;
    bool applied = false;
    const std::string diagnostic = ApplyInto(pair, format, sink, &progress, applied);
    ASSERT_TRUE(applied) << diagnostic;
    EXPECT_TRUE(sink.received == pair.expected);
    EXPECT_EQ(sink.calls, 6);
    ASSERT_EQ(progress.seen.size(), 6u);
    for (size_t i = 0; i + 1 < progress.seen.size(); ++i) EXPECT_EQ(progress.seen[i], uint64_t(i + 1) << 20);
    EXPECT_EQ(progress.seen.back(), pair.expected.size());
  }
}

// The first, a middle and the last write refused: nothing is written after
// it, and the failure is the sink's text naming the new file.
TEST(SinkTest, ARefusedWriteStopsTheWritingAndIsReported) {
  const Pair pair = MakePair();
  for (int failAt : {1, 3, 6}) {
    SCOPED_TRACE(failAt);
    RecordingSink sink(failAt);
    bool applied = true;
    const std::string diagnostic = ApplyInto(pair, Format::kZstd, sink, nullptr, applied);
    EXPECT_FALSE(applied);
    EXPECT_EQ(diagnostic, "There is not enough space on the disk.\nnew");
    EXPECT_EQ(sink.calls, failAt);
    EXPECT_EQ(sink.received.size(), size_t(failAt - 1) << 20);
    EXPECT_TRUE(std::equal(sink.received.begin(), sink.received.end(), pair.expected.begin()));
  }
}

}  // namespace
