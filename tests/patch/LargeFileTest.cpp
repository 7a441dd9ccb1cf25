// Offsets and lengths past 2 GiB and 4 GiB, where a 32-bit position or
// length would wrap or be refused. The old files are sparse (a few bytes
// written, the rest a hole) and the new files are checked as they stream out
// of the engine, so nothing of their size is kept anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"

using fixture::Bytes;
using fixture::Format;
using fixture::PatchBuilder;
using fixture::Sparse;

namespace {

constexpr int64_t k2GiB = int64_t(1) << 31;
constexpr int64_t k4GiB = int64_t(1) << 32;
constexpr int64_t kMost = INT64_MAX;  // the largest magnitude a patch integer holds

const TestFolder& Folder() {
  static const TestFolder folder("tarn-large-tests");
  return folder;
}

struct Step {
  int64_t diffLength, extraLength, seek;
};

// The new file the format defines: each diff byte plus the old byte facing it
// (when the old file has one there), then the extra bytes as they are.
Sparse Expected(const Sparse& old, const Sparse& diff, const Sparse& extra,
                const std::vector<Step>& steps) {
  Sparse result;
  int64_t oldPosition = 0, diffPosition = 0, extraPosition = 0;
  const auto at = [](const Sparse& content, int64_t position) -> unsigned char {
    const auto found = content.bytes.find(position);
    return found == content.bytes.end() ? 0 : found->second;
  };
  const auto put = [&result](unsigned char byte) {
    if (byte != 0) result.bytes[result.size] = byte;
    ++result.size;
  };
  for (const Step& step : steps) {
    // Only the stretches holding a byte that is not zero need adding up.
    for (int64_t i = 0; i < step.diffLength;) {
      const bool inOld = oldPosition + i >= 0 && oldPosition + i < old.size;
      const auto nextDiff = diff.bytes.lower_bound(diffPosition + i);
      const auto nextOld = old.bytes.lower_bound(oldPosition + i);
      int64_t skip = step.diffLength - i;
      if (nextDiff != diff.bytes.end()) skip = std::min(skip, nextDiff->first - (diffPosition + i));
      if (inOld && nextOld != old.bytes.end()) skip = std::min(skip, nextOld->first - (oldPosition + i));
      if (oldPosition + i < 0) skip = std::min(skip, -(oldPosition + i));
      if (skip > 0) {
        result.size += skip;
        i += skip;
        continue;
      }
      put(static_cast<unsigned char>(at(diff, diffPosition + i) + (inOld ? at(old, oldPosition + i) : 0)));
      ++i;
    }
    for (auto mark = extra.bytes.lower_bound(extraPosition);
         mark != extra.bytes.end() && mark->first < extraPosition + step.extraLength; ++mark) {
      result.bytes[result.size + mark->first - extraPosition] = mark->second;
    }
    result.size += step.extraLength;
    diffPosition += step.diffLength;
    extraPosition += step.extraLength;
    oldPosition += step.diffLength + step.seek;
  }
  return result;
}

// Takes the new file as the engine hands it over and keeps only its size and
// the bytes that are not zero.
class SparseSink : public PatchSink {
 public:
  bool Write(const void* data, uint32_t size, std::string&) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t i = 0;
    for (; i < size; ++i) {
      // Eight at a time through the zeros that make up most of the file.
      while (i + 8 <= size) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        if (word != 0) break;
        i += 8;
      }
      if (i < size && bytes[i] != 0) received.bytes[received.size + i] = bytes[i];
    }
    received.size += size;
    return true;
  }
  Sparse received;
};

class LastProgress : public PatchProgress {
 public:
  void Written(uint64_t bytes) override { last = bytes; }
  uint64_t last = 0;
};

struct Case {
  Sparse old, diff, extra;
  std::vector<Step> steps;
};

Bytes Triples(const std::vector<Step>& steps) {
  Bytes control;
  for (const Step& step : steps) {
    for (int64_t value : {step.diffLength, step.extraLength, step.seek}) {
      const Bytes field = fixture::Field(value);
      control.insert(control.end(), field.begin(), field.end());
    }
  }
  return control;
}

// The diff and extra bytes as zstd frames made without a coder when the
// format is TARNZ1; small enough to code as they are for BSDIFF40.
Bytes PatchFor(const Case& c, Format format) {
  PatchBuilder patch(format);
  patch.Control(Triples(c.steps));
  int64_t newSize = 0;
  for (const Step& step : c.steps) newSize += step.diffLength + step.extraLength;
  patch.NewSize(newSize);
  if (format == Format::kZstd) {
    patch.ReplaceBlock(fixture::Part::kDiff, fixture::ZstdSparseFrame(c.diff));
    patch.ReplaceBlock(fixture::Part::kExtra, fixture::ZstdSparseFrame(c.extra));
    return patch.Build();
  }
  for (const Sparse* content : {&c.diff, &c.extra}) {
    Bytes bytes(size_t(content->size), 0);
    for (const auto& mark : content->bytes) bytes[size_t(mark.first)] = mark.second;
    if (content == &c.diff) patch.Diff(bytes); else patch.Extra(bytes);
  }
  patch.NewSize(newSize);
  return patch.Build();
}

void ExpectApplied(const Case& c, Format format) {
  const std::string oldPath = Folder().Path("old"), patchPath = Folder().Path("patch");
  WriteSparseFile(oldPath, c.old);
  WriteFile(patchPath, PatchFor(c, format));
  SparseSink sink;
  LastProgress progress;
  std::string diagnostic;
  ASSERT_TRUE(ApplyPatchToSink(oldPath.c_str(), patchPath.c_str(), sink, "new", &diagnostic, &progress))
      << diagnostic;
  const Sparse expected = Expected(c.old, c.diff, c.extra, c.steps);
  EXPECT_EQ(sink.received.size, expected.size);
  EXPECT_EQ(sink.received.bytes, expected.bytes);
  EXPECT_EQ(progress.last, uint64_t(expected.size));
}

// An old file of 4 GiB and a little, marked on both sides of each bound; a
// small new file gathered from around them by seeks of more than 32 bits, in
// both directions.
Case OldPastBothBounds() {
  Case c;
  c.old.size = k4GiB + (1 << 20);
  for (int64_t at : {int64_t(10), k2GiB - 2, k2GiB - 1, k2GiB, k2GiB + 1, k4GiB - 2, k4GiB - 1, k4GiB,
                     k4GiB + 3, c.old.size - 1}) {
    c.old.bytes[at] = static_cast<unsigned char>(at % 251 + 1);
  }
  c.steps = {
      {16, 4, k2GiB - 8 - 16},                // to 8 before 2 GiB
      {16, 0, k4GiB - 8 - (k2GiB + 8)},       // across 2 GiB, on to 8 before 4 GiB
      {16, 2, c.old.size - 4 - (k4GiB + 8)},  // across 4 GiB, on to the last bytes
      {8, 0, -(c.old.size + 4) + 8},          // the last bytes and past the end, back to 8
      {8, 0, 0},
  };
  c.diff.size = 64;
  c.diff.bytes = {{0, 1}, {9, 2}, {20, 3}, {40, 4}, {63, 5}};
  c.extra.size = 6;
  c.extra.bytes = {{0, 9}, {5, 8}};
  return c;
}

}  // namespace

TEST(LargeFile, OldFileReadAcross2And4GiB) {
  for (Format format : {Format::kBsdiff40, Format::kZstd}) {
    SCOPED_TRACE(fixture::FormatName(format));
    ExpectApplied(OldPastBothBounds(), format);
  }
}

// A new file past 4 GiB, its extra length alone more than 32 bits, then diff
// stretches across both bounds of the old file. TARNZ1 only: the frames are
// made without a coder in an instant, where bzip2 would take minutes over
// 4 GiB of zeros; the lengths and positions are the same code for both.
TEST(LargeFile, NewFilePast4GiB) {
  Case c;
  c.old.size = k4GiB + 4096;
  c.old.bytes = {{0, 1}, {k2GiB - 1, 2}, {k2GiB, 3}, {k4GiB - 1, 4}, {k4GiB, 5}, {c.old.size - 1, 6}};
  c.steps = {
      {1000, k4GiB + 10, k2GiB - 500 - 1000},
      {1000, 0, k4GiB - 500 - (k2GiB + 500)},
      {1000, 7, 0},
  };
  c.diff.size = 3000;
  c.diff.bytes = {{0, 7}, {499, 8}, {500, 9}, {1500, 10}, {2999, 11}};
  c.extra.size = k4GiB + 17;
  c.extra.bytes = {{0, 1}, {k2GiB - 1, 2}, {k2GiB, 3}, {k4GiB - 1, 4}, {k4GiB + 9, 5}, {k4GiB + 16, 6}};
  ExpectApplied(c, Format::kZstd);
}

// Moves of the old position by the largest magnitudes a patch integer holds
// leave it outside the old file: the diff bytes stand as they are.
TEST(LargeFile, FarthestSeeksReadNothingOld) {
  for (int64_t seek : {kMost, -kMost}) {
    SCOPED_TRACE(seek);
    Case c;
    c.old.size = 64;
    c.old.bytes = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    c.steps = {{2, 0, seek}, {2, 0, seek}, {2, 0, 0}};
    c.diff.size = 6;
    c.diff.bytes = {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
    const std::string oldPath = Folder().Path("old"), patchPath = Folder().Path("patch");
    WriteSparseFile(oldPath, c.old);
    WriteFile(patchPath, PatchFor(c, Format::kBsdiff40));
    SparseSink sink;
    std::string diagnostic;
    ASSERT_TRUE(ApplyPatchToSink(oldPath.c_str(), patchPath.c_str(), sink, "new", &diagnostic, nullptr))
        << diagnostic;
    const std::map<int64_t, unsigned char> expected = {{0, 6}, {1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
    EXPECT_EQ(sink.received.bytes, expected);
  }
}

// Triples and headers whose values lie just past what the new file or the
// format can hold, near the bounds a 32-bit reading would have wrapped at:
// each is a corrupt patch, found before any byte past the damage is written.
TEST(LargeFile, DamagedValuesNearTheBoundsAreCorrupt) {
  struct Damage {
    const char* what;
    int64_t newSize;
    std::vector<Step> steps;
  };
  const Damage cases[] = {
      {"a diff one past a new size of 4 GiB", k4GiB + 5, {{k4GiB + 6, 0, 0}}},
      {"an extra one past a new size of 4 GiB", k4GiB + 5, {{0, k4GiB + 6, 0}}},
      {"a diff one past a new size of 2 GiB", k2GiB, {{k2GiB + 1, 0, 0}}},
      {"a diff that wraps to 4 bytes in 32 bits", 4, {{k4GiB + 4, 0, 0}}},
      {"an extra that wraps to 4 bytes in 32 bits", 4, {{0, k4GiB + 4, 0}}},
      {"a diff of minus 2 GiB", k4GiB, {{-k2GiB, 0, 0}}},
      {"the most negative diff", 8, {{-kMost, 0, 0}}},
      {"the largest extra", 8, {{0, kMost, 0}}},
      {"a second diff past the rest", k4GiB, {{4, 4, 0}, {k4GiB - 7, 0, 0}}},
      {"a new size of 2^62", int64_t(1) << 62, {{0, 0, 0}}},
      {"the largest new size", kMost, {{0, 0, 0}}},
      {"a negative new size", -k4GiB, {{0, 0, 0}}},
  };
  const std::string oldPath = Folder().Path("old"), patchPath = Folder().Path("patch");
  WriteFile(oldPath, Bytes(64, 1));
  for (Format format : {Format::kBsdiff40, Format::kZstd}) {
    for (const Damage& damage : cases) {
      SCOPED_TRACE(std::string(fixture::FormatName(format)) + ": " + damage.what);
      PatchBuilder patch(format);
      patch.Control(Triples(damage.steps)).Diff(Bytes(8, 0)).Extra(Bytes(8, 0)).NewSize(damage.newSize);
      WriteFile(patchPath, patch.Build());
      SparseSink sink;
      std::string diagnostic;
      EXPECT_FALSE(ApplyPatchToSink(oldPath.c_str(), patchPath.c_str(), sink, "new", &diagnostic, nullptr));
      EXPECT_EQ(diagnostic, "Corrupt patch\n");
      EXPECT_EQ(sink.received.size, 0);
    }
  }
}

// A header whose block lengths put the diff block 2^62 bytes on: the sums
// stay inside 64 bits and the block is simply missing.
TEST(LargeFile, BlockLengthsFarPastTheFileAreCorrupt) {
  const std::string oldPath = Folder().Path("old"), patchPath = Folder().Path("patch");
  WriteFile(oldPath, Bytes(64, 1));
  for (Format format : {Format::kBsdiff40, Format::kZstd}) {
    for (int64_t length : {k4GiB, (int64_t(1) << 62) - 1}) {
      SCOPED_TRACE(std::string(fixture::FormatName(format)) + ": " + std::to_string(length));
      PatchBuilder patch(format);
      patch.Control(Triples({{4, 0, 0}})).Diff(Bytes(4, 0))
          .RawHeaderField(fixture::HeaderField::kControlLength, fixture::Field(length));
      WriteFile(patchPath, patch.Build());
      SparseSink sink;
      std::string diagnostic;
      EXPECT_FALSE(ApplyPatchToSink(oldPath.c_str(), patchPath.c_str(), sink, "new", &diagnostic, nullptr));
      EXPECT_EQ(diagnostic, "Corrupt patch\n");
    }
  }
}
