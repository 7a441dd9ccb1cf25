// The engine reads the old file through a window of a few MiB and writes the
// new file through a buffer of its own into a partial file beside it. These
// cases are large enough to cross both many times; each result is checked
// against the format's own definition of a new byte (the diff byte plus the
// old byte facing it, when there is one), computed here from the triples.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"

using fixture::Bytes;
using fixture::PatchBuilder;
using fixture::Text;

namespace {

const TestFolder& Folder() {
  static const TestFolder folder("tarn-stream-tests");
  return folder;
}

constexpr int64_t kMiB = 1 << 20;

struct Step {
  int64_t diffLength, extraLength, seek;
};

// Bytes that differ from position to position, so that a byte taken from the
// wrong place of the old file shows.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 23);
  return bytes;
}

// A patch from `steps`, with the new file it must give. Diff bytes are mostly
// zero (as in real patches, and cheap to compress), with a mark every 4099
// bytes; extra bytes count.
struct Built {
  Bytes patch, expected;
};

Built Build(const Bytes& old, const std::vector<Step>& steps) {
  PatchBuilder patch;
  Built built;
  int64_t oldPosition = 0;
  for (const Step& step : steps) {
    Bytes diff(size_t(step.diffLength), 0), extra(size_t(step.extraLength));
    for (size_t i = 0; i < diff.size(); i += 4099) diff[i] = static_cast<unsigned char>(i / 4099 + 1);
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<unsigned char>(i * 7);
    for (size_t i = 0; i < diff.size(); ++i) {
      const int64_t at = oldPosition + int64_t(i);
      const unsigned char facing = at >= 0 && at < int64_t(old.size()) ? old[size_t(at)] : 0;
      built.expected.push_back(static_cast<unsigned char>(diff[i] + facing));
    }
    built.expected.insert(built.expected.end(), extra.begin(), extra.end());
    patch.Triple(step.diffLength, step.extraLength, step.seek).Diff(diff).Extra(extra);
    oldPosition += step.diffLength + step.seek;
  }
  built.patch = patch.Build();
  return built;
}

struct Case {
  const char* name;
  int64_t oldSize;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> Cases() {
  const int64_t oldSize = 9 * kMiB + 123;
  std::vector<Case> cases = {
      // Old reads crossing the window's edges wherever they fall, short moves
      // back (inside the window) and long ones (to the start), a move far
      // forward, reads running past the old file's end and starting before
      // its start, and a result several times the size of any buffer.
      {"WindowEdgesAndMoves", oldSize,
       {
           {4 * kMiB + 5000, 1000, -300},     // the first window's end, then a short step back
           {70'000, 0, -(4 * kMiB + 74'000)},  // back to byte 700
           {3000, 0, 8 * kMiB},                // far forward, to 8 MiB + 3700
           {kMiB, 200, -3700},                 // past the old end, by 3577 bytes; back to 9 MiB
           {5000, 3 * kMiB / 2, -(9 * kMiB + 6000)},  // 123 bytes inside, an extra longer than any buffer; to -1000
           {3000, 0, 4 * kMiB - 2 - 2000},     // from before the start; then to 4 MiB - 2
           {4, 0, 2 * kMiB},                   // across 4 MiB
           {kMiB, 0, 0},
       }},
      // Jumps of exactly the cache's size, to pages that share a slot with
      // the ones just read, with reads across page edges both ways.
      {"JumpsBetweenPagesSharingACacheSlot", oldSize,
       {
           {70'000, 10, 4 * kMiB - 70'000 - 10},   // to 4 MiB + 0
           {65'546, 0, -(4 * kMiB + 65'546) + 10},  // back to byte 10
           {100, 0, 8 * kMiB - 110 - 30},           // to 8 MiB - 30: across the page edge
           {60, 5, -4 * kMiB - 60},                 // to 4 MiB - 60, the slot of 8 MiB's page
           {200'000, 0, 0},
       }},
      // Exactly the old file, read in one go: more than two windows.
      {"WholeOldFileInOneRead", oldSize, {{oldSize, 0, 0}}},
      {"EmptyOldFile", 0, {{3 * kMiB, 1000, -5}, {2 * kMiB, 0, 0}}},
  };
  // Many short, seeded moves both ways, as a real patch makes them.
  Case random{"ManyShortMovesBothWays", oldSize, {}};
  uint32_t seed = 99;
  const auto next = [&seed](uint32_t range) { return ((seed = seed * 1103515245 + 12345) >> 8) % range; };
  for (int i = 0; i < 400; ++i) {
    random.steps.push_back({int64_t(next(40'000)), int64_t(next(3000)), int64_t(next(20'000)) - 12'000});
  }
  cases.push_back(random);
  return cases;
}

class Streaming : public testing::TestWithParam<Case> {};

TEST_P(Streaming, MatchesTheFormatWithSeparateAndSharedPaths) {
  const Case& c = GetParam();
  const Bytes old = Noise(size_t(c.oldSize), 7);
  const Built built = Build(old, c.steps);
  const std::string oldPath = Folder().Path("old"), newPath = Folder().Path("new"),
                    patchPath = Folder().Path("patch");
  WriteFile(patchPath, built.patch);
  WriteFile(oldPath, old);
  std::filesystem::remove(newPath);

  std::string diagnostic;
  ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic)) << diagnostic;
  EXPECT_TRUE(ReadFile(newPath) == built.expected);
  EXPECT_TRUE(PartialFilesBeside(newPath).empty());

  // In place: every window is still read from the old content, which the
  // new file replaces only at the end.
  ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), oldPath.c_str(), patchPath.c_str(), &diagnostic)) << diagnostic;
  EXPECT_TRUE(ReadFile(oldPath) == built.expected);
  EXPECT_TRUE(PartialFilesBeside(oldPath).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Streaming, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failures after part of the new file was written ---------------------

// 3 MiB of new file, so that the partial file has been created and written
// to, then one byte missing from the extra block at the very end.
Bytes CorruptAtTheEnd() {
  return PatchBuilder().Triple(3 * kMiB, 2, 0).Diff(Bytes(size_t(3 * kMiB), 1)).Extra(Text("X"))
      .NewSize(3 * kMiB + 2).Build();
}

TEST(StreamingFailure, LeavesTheNewPathAsItWasAndNoPartialFile) {
  const std::string oldPath = Folder().Path("old"), newPath = Folder().Path("new"),
                    patchPath = Folder().Path("patch");
  WriteFile(oldPath, Noise(size_t(4 * kMiB), 3));
  WriteFile(patchPath, CorruptAtTheEnd());
  for (const bool existed : {true, false}) {
    std::filesystem::remove(newPath);
    if (existed) WriteFile(newPath, Text("previous"));
    std::string diagnostic;
    EXPECT_FALSE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic));
    EXPECT_EQ(diagnostic, "Corrupt patch\n");
    if (existed) {
      EXPECT_EQ(ReadFile(newPath), Text("previous"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(newPath));
    }
    EXPECT_TRUE(PartialFilesBeside(newPath).empty());
  }
  // In place, the old file is kept whole.
  const Bytes old = ReadFile(oldPath);
  EXPECT_FALSE(ApplyPatchFiles(oldPath.c_str(), oldPath.c_str(), patchPath.c_str(), nullptr));
  EXPECT_TRUE(ReadFile(oldPath) == old);
  EXPECT_TRUE(PartialFilesBeside(oldPath).empty());
}

// A new file that cannot be created loses to a corrupt patch, as when the
// whole image was rebuilt before anything was written; with a sound patch
// it is reported under the new path's name.
TEST(StreamingFailure, CorruptPatchReportedBeforeAnUncreatableNewFile) {
  const std::string oldPath = Folder().Path("old"), patchPath = Folder().Path("patch");
  const std::string unreachable = Folder().Path("no-such-folder/new");
  WriteFile(oldPath, Noise(size_t(4 * kMiB), 3));
  WriteFile(patchPath, CorruptAtTheEnd());
  std::string diagnostic;
  EXPECT_FALSE(ApplyPatchFiles(oldPath.c_str(), unreachable.c_str(), patchPath.c_str(), &diagnostic));
  EXPECT_EQ(diagnostic, "Corrupt patch\n");

  WriteFile(patchPath, PatchBuilder().Triple(3 * kMiB, 0, 0).Diff(Bytes(size_t(3 * kMiB), 1)).Build());
  EXPECT_FALSE(ApplyPatchFiles(oldPath.c_str(), unreachable.c_str(), patchPath.c_str(), &diagnostic));
  ASSERT_GT(diagnostic.size(), unreachable.size());
  EXPECT_EQ(diagnostic.substr(diagnostic.size() - unreachable.size()), unreachable);
#ifndef _WIN32
  EXPECT_EQ(diagnostic, "No such file or directory" + unreachable);
#endif
}

}  // namespace

// ---- Progress ------------------------------------------------------------

namespace {
struct RecordedProgress : PatchProgress {
  void Written(uint64_t bytes) override { calls.push_back(bytes); }
  std::vector<uint64_t> calls;
};
}  // namespace

// Told at each write of the output buffer, so a long patch moves in steps of
// about a MiB and ends at the new file's size; a patch that fails part way
// never claims the whole file.
TEST(StreamingProgress, CountsTheNewFileAsItIsWritten) {
  const Bytes old = Noise(size_t(5 * kMiB), 11);
  const Built built = Build(old, {{4 * kMiB + 17, 3000, 0}, {kMiB / 2, 0, 0}});
  const std::string oldPath = Folder().Path("old"), newPath = Folder().Path("new"),
                    patchPath = Folder().Path("patch");
  WriteFile(oldPath, old);
  WriteFile(patchPath, built.patch);
  RecordedProgress progress;
  std::string diagnostic;
  ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic,
                              &progress)) << diagnostic;
  const std::vector<uint64_t> expected = {kMiB, 2 * kMiB, 3 * kMiB, 4 * kMiB,
                                          uint64_t(built.expected.size())};
  EXPECT_EQ(progress.calls, expected);

  WriteFile(patchPath, CorruptAtTheEnd());
  RecordedProgress failed;
  EXPECT_FALSE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic,
                               &failed));
  ASSERT_FALSE(failed.calls.empty());
  EXPECT_LT(failed.calls.back(), uint64_t(3 * kMiB + 2));
}
