#include "patch/ApplyPatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patch/PatchWriter.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"

using fixture::Bytes;
using fixture::Field;
using fixture::HeaderField;
using fixture::Part;
using fixture::PatchBuilder;
using fixture::Text;

namespace {

// The folder is made at the first call and kept until the program ends, so files written by one
// test are still there for the next.
const TestFolder& Folder() {
  static const TestFolder folder;
  return folder;
}

// `output` is the diagnostic: the text tarn-patch prints.
struct Outcome {
  // 0 when the patch was applied, 1 when it was refused.
  int result;
  std::string output;
};

Outcome RunEngine(const std::string& oldPath, const std::string& newPath, const std::string& patchPath) {
  testing::internal::CaptureStdout();
  // Filled beforehand so that a success shows the engine clearing it: the tests of good patches
  // expect an empty string, not this text.
  std::string diagnostic = "left from before";
  const bool applied = ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the engine itself prints nothing";
  // Without a diagnostic to fill, the outcome is the same.
  if (!applied) {
    // Repeated only after a failure. A success may have replaced the old file, as newPath can
    // equal oldPath, and a second run would then start from different input.
    EXPECT_FALSE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), nullptr));
  }
  return {applied ? 0 : 1, diagnostic};
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size is compared first, because the subtraction would wrap when the text is shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Sign bit set, magnitude zero.
const Bytes kNegativeZero = {0, 0, 0, 0, 0, 0, 0, 0x80};

class PatchTest : public testing::Test {
 protected:
  // Removing a path that does not exist is no error, so this also works for the first test. Tests
  // for missing files depend on it, as they simply leave a file unwritten.
  void SetUp() override {
    std::filesystem::remove(oldPath);
    std::filesystem::remove(newPath);
    std::filesystem::remove(patchPath);
  }

  // Leaves newPath alone, so a test can put an earlier file there first and see what becomes of
  // it.
  Outcome Apply(const Bytes& old, const Bytes& patch) {
    WriteFile(oldPath, old);
    WriteFile(patchPath, patch);
    return RunEngine(oldPath, newPath, patchPath);
  }

  const std::string oldPath = Folder().Path("old");
  const std::string newPath = Folder().Path("new");
  const std::string patchPath = Folder().Path("patch");
};

// ---- Patches that apply ------------------------------------------------

struct Success {
  std::string name;
  Bytes old;
  Bytes patch;
  Bytes expected;
};

std::vector<Success> SuccessCases(fixture::Format format) {
  const Bytes abcdef = Text("abcdef");
  return {
      {"AddsDiffToOldThenCopiesExtraThenSeeks", abcdef,
       PatchBuilder(format).Triple(3, 2, 1).Diff({1, 1, 1}).Extra(Text("XY")).Triple(2, 0, 0).Diff({0, 0}).Build(),
       Text("bcdXYef")},
      {"AdditionWrapsAround", {0xF0, 0xFF},
       PatchBuilder(format).Triple(2, 0, 0).Diff({0x20, 0x01}).Build(), {0x10, 0x00}},
      {"EmptyOldLeavesDiffBytesAsTheyAre", {},
       PatchBuilder(format).Triple(3, 2, 0).Diff(Text("abc")).Extra(Text("de")).Build(), Text("abcde")},
      {"BytesBeforeOldStartPassThrough", {10, 20, 30, 40},
       PatchBuilder(format).Triple(0, 0, -2).Triple(4, 0, 0).Diff({1, 1, 1, 1}).Build(), {1, 1, 11, 21}},
      {"BytesPastOldEndPassThrough", {10, 20},
       PatchBuilder(format).Triple(4, 0, 0).Diff({1, 1, 1, 1}).Build(), {11, 21, 1, 1}},
      {"DiffLengthExactlyAtLimit", Text("aaaa"),
       PatchBuilder(format).Triple(4, 0, 0).Diff({0, 1, 2, 3}).Build(), Text("abcd")},
      {"ExtraLengthExactlyAtLimit", abcdef,
       PatchBuilder(format).Triple(2, 4, 0).Diff({0, 0}).Extra(Text("wxyz")).Build(), Text("abwxyz")},
      {"EmptyTripleOnlyMovesOldPosition", abcdef,
       PatchBuilder(format).Triple(0, 0, 3).Triple(2, 0, 0).Diff({0, 0}).Build(), Text("de")},
      {"LeftoversAfterNewSizeAreIgnored", abcdef,
       PatchBuilder(format)
           .Triple(2, 1, 0).Diff({0, 0}).Extra(Text("z"))
           .Triple(-5, 99, 0).Diff({9, 9, 9}).Extra(Text("leftover"))
           .NewSize(3).Build(),
       Text("abz")},
      {"ReadsOfNothingAfterBlocksEnded", abcdef,
       PatchBuilder(format).Triple(3, 0, 0).Diff({0, 0, 0}).Triple(0, 2, 0).Triple(0, 1, 0).Extra(Text("xyz")).Build(),
       Text("abcxyz")},
      {"NegativeZeroFieldsReadAsZero", Text("ab"),
       PatchBuilder(format).Control(Field(2)).Control(kNegativeZero).Control(kNegativeZero).Diff({0, 0}).Build(),
       Text("ab")},
      // Old position 2^32: a 32-bit position would wrap to 0 and add "abc".
      {"FarSeeksForwardDoNotWrap", Text("abc"),
       PatchBuilder(format).Triple(0, 0, INT32_MAX).Triple(0, 0, INT32_MAX).Triple(0, 0, 2)
           .Triple(3, 0, 0).Diff({1, 2, 3}).Build(),
       {1, 2, 3}},
      {"FarSeeksBackwardDoNotWrap", Text("abc"),
       PatchBuilder(format).Triple(0, 0, -INT32_MAX).Triple(0, 0, -INT32_MAX).Triple(0, 0, -2)
           .Triple(3, 0, 0).Diff({1, 2, 3}).Build(),
       {1, 2, 3}},
      // Nothing is read from any block when there is nothing to produce, so
      // the lengths in the header need not fit the file.
      {"HeaderAloneMakesEmptyFile", abcdef,
       PatchBuilder(format).NewSize(0).RawHeaderField(HeaderField::kControlLength, Field(1000))
           .RawHeaderField(HeaderField::kDiffLength, Field(5000)).KeepBlocks(0).Build(),
       {}},
      {"NegativeZeroNewSizeMakesEmptyFile", abcdef,
       PatchBuilder(format).RawHeaderField(HeaderField::kNewSize, kNegativeZero).KeepBlocks(0).Build(), {}},
      // Block offsets of about 4 GiB, never used.
      {"HugeBlockLengthsUnusedWhenNothingToProduce", abcdef,
       PatchBuilder(format).NewSize(0).RawHeaderField(HeaderField::kControlLength, Field(INT32_MAX))
           .RawHeaderField(HeaderField::kDiffLength, Field(INT32_MAX)).Build(),
       {}},
  };
}

// Each case in both formats, named by the format: the engine gives the same
// answer whichever coder carries the same triples and bytes.
template <typename Case>
std::vector<Case> InBothFormats(std::vector<Case> (*cases)(fixture::Format)) {
  std::vector<Case> all;
  for (fixture::Format format : {fixture::Format::kBsdiff40, fixture::Format::kZstd}) {
    for (Case c : cases(format)) {
      c.name = std::string(fixture::FormatName(format)) + "_" + c.name;
      all.push_back(c);
    }
  }
  return all;
}

class AppliedPatch : public PatchTest, public testing::WithParamInterface<Success> {};

TEST_P(AppliedPatch, WritesExpectedNewFile) {
  const Success& c = GetParam();
  WriteFile(newPath, Text("an older and longer new file"));
  const Outcome outcome = Apply(c.old, c.patch);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(ReadFile(newPath), c.expected);
  EXPECT_EQ(ReadFile(oldPath), c.old);
  EXPECT_TRUE(PartialFilesBeside(newPath).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AppliedPatch, testing::ValuesIn(InBothFormats(SuccessCases)),
                         [](const auto& info) { return info.param.name; });

// ---- Damaged patches -----------------------------------------------------

// Turns "abcdef" into "abcdXY".
PatchBuilder Valid(fixture::Format format = fixture::Format::kBsdiff40) { return PatchBuilder(format).Triple(4, 2, 0).Diff({0, 0, 0, 0}).Extra(Text("XY")); }

struct Damage {
  // Owns its text, unlike the name in Success, because the loop over oversized fields puts names
  // together at run time.
  std::string name;
  Bytes patch;
};

std::vector<Damage> DamageCases(fixture::Format format) {
  const Bytes valid = Valid(format).Build();
  std::vector<Damage> cases = {
      {"EmptyFile", {}},
      {"HeaderCutShort", Bytes(valid.begin(), valid.begin() + 31)},
      {"WrongMagic", Valid(format).Magic("BSDIFF41").Build()},
      {"LowerCaseMagic", Valid(format).Magic("bsdiff40").Build()},
      {"NegativeControlLength", Valid(format).RawHeaderField(HeaderField::kControlLength, Field(-1)).Build()},
      {"NegativeDiffLength", Valid(format).RawHeaderField(HeaderField::kDiffLength, Field(-1)).Build()},
      {"NegativeNewSize", Valid(format).NewSize(-1).Build()},
      {"ControlBlockGarbage", Valid(format).ReplaceBlock(Part::kControl, Text("not a bzip2 stream")).Build()},
      {"ControlBlockCutShort", Valid(format).CutBlock(Part::kControl, 20).Build()},
      {"ControlEndsInsideTriple", PatchBuilder(format).Control(Field(4)).Control(Field(2))
                                      .Diff({0, 0, 0, 0}).Extra(Text("XY")).Build()},
      {"ControlEndsBeforeNewFileDone", PatchBuilder(format).Triple(4, 0, 0).Diff({0, 0, 0, 0}).NewSize(6).Build()},
      {"DiffBlockGarbage", Valid(format).ReplaceBlock(Part::kDiff, Text("not a bzip2 stream")).Build()},
      {"DiffBlockCutShort", Valid(format).CutBlock(Part::kDiff, 20).Build()},
      {"DiffBlockOneByteShort", PatchBuilder(format).Triple(4, 2, 0).Diff({0, 0, 0}).Extra(Text("XY")).NewSize(6).Build()},
      {"ExtraBlockGarbage", Valid(format).ReplaceBlock(Part::kExtra, Text("not a bzip2 stream")).Build()},
      {"ExtraBlockCutShort", Valid(format).CutBlock(Part::kExtra, 20).Build()},
      {"ExtraBlockOneByteShort", PatchBuilder(format).Triple(4, 2, 0).Diff({0, 0, 0, 0}).Extra(Text("X")).NewSize(6).Build()},
      // Reads longer than a few of the engine's 256 KiB steps, the stream
      // ending one byte into the last step.
      {"LongDiffOneByteShort", PatchBuilder(format).Triple(600'001, 0, 0).Diff(Bytes(600'000, 0)).NewSize(600'001).Build()},
      {"LongExtraOneByteShort", PatchBuilder(format).Triple(0, 600'001, 0).Extra(Bytes(600'000, 7)).NewSize(600'001).Build()},
      {"BlocksMissing", Valid(format).KeepBlocks(0).Build()},
      {"DiffAndExtraBlocksMissing", Valid(format).KeepBlocks(1).Build()},
      {"ExtraBlockMissing", Valid(format).KeepBlocks(2).Build()},
      // Offsets past the end of the file: the first read finds nothing.
      {"ControlLengthPastEnd", Valid(format).RawHeaderField(HeaderField::kControlLength, Field(100000)).Build()},
      {"BlockLengthsOfAlmost2GiB", Valid(format).RawHeaderField(HeaderField::kControlLength, Field(INT32_MAX))
                                       .RawHeaderField(HeaderField::kDiffLength, Field(INT32_MAX)).Build()},
      {"DiffLengthNegative", PatchBuilder(format).Triple(-1, 2, 0).Diff({0, 0, 0, 0}).Extra(Text("XY")).NewSize(6).Build()},
      {"DiffLengthOnePastLimit", PatchBuilder(format).Triple(7, 0, 0).Diff(Bytes(7, 0)).NewSize(6).Build()},
      {"ExtraLengthNegative", PatchBuilder(format).Triple(4, -1, 0).Diff({0, 0, 0, 0}).Extra(Text("XY")).NewSize(6).Build()},
      {"ExtraLengthOnePastLimit", PatchBuilder(format).Triple(4, 3, 0).Diff({0, 0, 0, 0}).Extra(Text("XYZ")).NewSize(6).Build()},
      {"SecondTripleOnePastLimit", PatchBuilder(format).Triple(4, 0, 0).Diff({0, 0, 0, 0}).Triple(0, 3, 0)
                                       .Extra(Text("XYZ")).NewSize(6).Build()},
  };

  // Magnitudes past 31 bits in a length or size that this small patch cannot
  // hold. A seek of any magnitude is sound (LargeFileTest).
  const std::pair<const char*, Bytes> tooLarge[] = {
      {"2Pow31", Field(int64_t(1) << 31)},
      {"Minus2Pow31", Field(-(int64_t(1) << 31))},
      {"Byte4", Field(int64_t(1) << 32)},
      {"Byte6", Field(int64_t(1) << 48)},
      {"Byte7LowBits", Field(int64_t(1) << 56)},
  };
  for (const auto& [suffix, field] : tooLarge) {
    const std::string s = suffix;
    cases.push_back({"ControlLength" + s, Valid(format).RawHeaderField(HeaderField::kControlLength, field).Build()});
    cases.push_back({"DiffLength" + s, Valid(format).RawHeaderField(HeaderField::kDiffLength, field).Build()});
    cases.push_back({"NewSize" + s, Valid(format).RawHeaderField(HeaderField::kNewSize, field).Build()});
    const Bytes zero = Field(0), two = Field(2), four = Field(4);
    const auto triple = [&](const Bytes& x, const Bytes& y, const Bytes& z) {
      return PatchBuilder(format).Control(x).Control(y).Control(z).Diff({0, 0, 0, 0}).Extra(Text("XY")).NewSize(6).Build();
    };
    cases.push_back({"TripleDiff" + s, triple(field, two, zero)});
    cases.push_back({"TripleExtra" + s, triple(four, field, zero)});
  }
  return cases;
}

class DamagedPatch : public PatchTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedPatch, FailsAndLeavesNewPathAlone) {
  WriteFile(newPath, Text("previous"));
  const Outcome outcome = Apply(Text("abcdef"), GetParam().patch);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "Corrupt patch\n");
  EXPECT_EQ(ReadFile(newPath), Text("previous"));
  EXPECT_TRUE(PartialFilesBeside(newPath).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedPatch, testing::ValuesIn(InBothFormats(DamageCases)),
                         [](const auto& info) { return info.param.name; });

// Frames of the zstd format's blocks that a stream decoder would take but the
// engine must not: each block is exactly one frame of the window it allows.
TEST_F(PatchTest, ZstdFramesTheEngineRefuses) {
  using fixture::Format;
  using fixture::ZstdFrame;
  // A frame asking for a 16 MiB window (no content size, one empty raw block).
  const Bytes wideWindow = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (24 - 10) << 3, 0x01, 0x00, 0x00};
  const Outcome refused = Apply(Text("abcdef"), Valid(Format::kZstd).ReplaceBlock(Part::kDiff, wideWindow).Build());
  EXPECT_EQ(refused.result, 1);
  EXPECT_EQ(refused.output,
            "the patch's zstd frame needs a window of 16 MiB, more than this updater allows (8 MiB)\n");

  Bytes twoFrames = ZstdFrame({0, 0});
  const Bytes rest = ZstdFrame({0, 0});
  twoFrames.insert(twoFrames.end(), rest.begin(), rest.end());
  // A skippable frame, then the real one.
  Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 0x01, 0x00, 0x00, 0x00, 0x00};
  const Bytes diff = ZstdFrame({0, 0, 0, 0});
  skippable.insert(skippable.end(), diff.begin(), diff.end());
  // A BSDIFF40 block under the zstd magic, and the other way round.
  Bytes bzip2Diff;
  ASSERT_TRUE(patchwriter::CompressBlock(Bytes(4, 0).data(), 4, 9, bzip2Diff));
  const std::pair<const char*, Bytes> corrupt[] = {
      {"the rest of the block in a second frame", Valid(Format::kZstd).ReplaceBlock(Part::kDiff, twoFrames).Build()},
      {"a skippable frame first", Valid(Format::kZstd).ReplaceBlock(Part::kDiff, skippable).Build()},
      {"a bzip2 stream", Valid(Format::kZstd).ReplaceBlock(Part::kDiff, bzip2Diff).Build()},
      {"a zstd frame under BSDIFF40", Valid().ReplaceBlock(Part::kDiff, ZstdFrame({0, 0, 0, 0})).Build()},
  };
  for (const auto& [name, patch] : corrupt) {
    SCOPED_TRACE(name);
    WriteFile(newPath, Text("previous"));
    const Outcome outcome = Apply(Text("abcdef"), patch);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.output, "Corrupt patch\n");
    EXPECT_EQ(ReadFile(newPath), Text("previous"));
  }
}

TEST_F(PatchTest, ValidFixtureApplies) {
  // Guards the damage table: each case differs from a patch that works.
  EXPECT_EQ(Apply(Text("abcdef"), Valid().Build()).result, 0);
  EXPECT_EQ(ReadFile(newPath), Text("abcdXY"));
}

// ---- Files ---------------------------------------------------------------

TEST_F(PatchTest, MissingPatchFile) {
  // The patch file is the one left out; SetUp has removed any earlier copy.
  WriteFile(oldPath, Text("abcdef"));
  const Outcome outcome = RunEngine(oldPath, newPath, patchPath);
  EXPECT_EQ(outcome.result, 1);
  // The system's text comes first, with no separator, and its wording depends on the platform, so
  // only the tail is compared here.
  EXPECT_TRUE(EndsWith(outcome.output, "fopen(" + patchPath + ")")) << outcome.output;
#ifndef _WIN32
  EXPECT_EQ(outcome.output, "No such file or directoryfopen(" + patchPath + ")");
#endif
  EXPECT_FALSE(std::filesystem::exists(newPath));
}

TEST_F(PatchTest, MissingOldFileFailsEvenWhenNothingIsProduced) {
  // The second patch asks for an empty new file and needs no old bytes, yet a missing old file
  // must still be an error.
  for (const Bytes& patch : {Valid().Build(), PatchBuilder().NewSize(0).KeepBlocks(0).Build()}) {
    WriteFile(patchPath, patch);
    WriteFile(newPath, Text("previous"));
    const Outcome outcome = RunEngine(oldPath, newPath, patchPath);
    EXPECT_EQ(outcome.result, 1);
    // For the old file the bare path follows the system's text, without the "fopen(" that a
    // missing patch file gets.
    EXPECT_TRUE(EndsWith(outcome.output, oldPath)) << outcome.output;
    EXPECT_GT(outcome.output.size(), oldPath.size()) << "system text expected before the path";
#ifndef _WIN32
    EXPECT_EQ(outcome.output, "No such file or directory" + oldPath);
#endif
    EXPECT_EQ(ReadFile(newPath), Text("previous"));
  }
}

TEST_F(PatchTest, NewFileThatCannotBeCreated) {
  // A folder in the way is found only when the result is put in place.
  const std::string folderInTheWay = Folder().Path("folder-in-the-way");
  std::filesystem::create_directories(folderInTheWay);
  WriteFile(oldPath, Text("abcdef"));
  WriteFile(patchPath, Valid().Build());
  for (const std::string& unreachable : {Folder().Path("no-such-folder/new"), folderInTheWay}) {
    const Outcome outcome = RunEngine(oldPath, unreachable, patchPath);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(EndsWith(outcome.output, unreachable)) << outcome.output;
    EXPECT_GT(outcome.output.size(), unreachable.size()) << "system text expected before the path";
    EXPECT_TRUE(PartialFilesBeside(unreachable).empty());
  }
  EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));
#ifndef _WIN32
  EXPECT_EQ(RunEngine(oldPath, folderInTheWay, patchPath).output, "Is a directory" + folderInTheWay);
#endif
}

TEST_F(PatchTest, NewPathMayBeTheOldFile) {
  // The new file is written beside the old one and replaces it at the end.
  WriteFile(patchPath, Valid().Build());
  WriteFile(oldPath, Text("abcdef"));
  // Works only if the old file is left whole until the new one is complete, since the engine would
  // otherwise read bytes it had already replaced.
  EXPECT_EQ(RunEngine(oldPath, oldPath, patchPath).result, 0);
  EXPECT_EQ(ReadFile(oldPath), Text("abcdXY"));
}

// Names are UTF-8 whatever the system's code page: on Windows they reach the
// system whole, never as '?' or a best-fit look-alike.
TEST_F(PatchTest, NamesOutsideAnyCodePage) {
  for (const std::string name : {"карта Édition", "地图", "\U0001F3AE"}) {
    const std::string old = Folder().Path(name), made = old + ".new", patch = old + ".patch";
    WriteFile(old, Text("abcdef"));
    WriteFile(patch, Valid().Build());
    const Outcome outcome = RunEngine(old, made, patch);
    ASSERT_EQ(outcome.result, 0) << outcome.output;
    EXPECT_EQ(ReadFile(made), Text("abcdXY"));
    EXPECT_TRUE(PartialFilesBeside(made).empty());
    std::filesystem::remove(std::filesystem::u8path(old));
    std::filesystem::remove(std::filesystem::u8path(made));
    std::filesystem::remove(std::filesystem::u8path(patch));
  }
}

// The partial files the engine makes while a patch is applied.
class PartialWatch : public PatchProgress {
 public:
  explicit PartialWatch(std::string newPath) : newPath_(std::move(newPath)) {}
  void Written(uint64_t) override {
    for (const std::string& found : PartialFilesBeside(newPath_)) seen.push_back(found);
  }
  std::vector<std::string> seen;

 private:
  std::string newPath_;
};

// The partial file is made new under a name nothing else has: a leftover of
// an earlier process of the same number, or anything planted at the name the
// engine would take next, is passed over and left as it is.
TEST_F(PatchTest, PartialFileTakesANameNoOtherFileHas) {
  WriteFile(oldPath, Text("abcdef"));
  WriteFile(patchPath, Valid().Build());
  PartialWatch first(newPath);
  ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), nullptr, &first));
  ASSERT_EQ(first.seen.size(), 1u);
  // "<new>.<process>.<count>.partial": the next ones differ in the count.
  const std::string& name = first.seen[0];
  const size_t countAt = name.rfind('.', name.size() - sizeof ".partial") + 1;
  const unsigned long count = std::stoul(name.substr(countAt));
  const auto withCount = [&](unsigned long n) {
    return name.substr(0, countAt) + std::to_string(n) + ".partial";
  };
  const std::string leftover = withCount(count + 1), planted = withCount(count + 2);
  const std::string outside = Folder().Path("outside");
  WriteFile(leftover, Text("leftover"));
  WriteFile(outside, Text("outside"));
#ifdef _WIN32
  WriteFile(planted, Text("planted"));
#else
  std::filesystem::create_symlink(outside, planted);
#endif

  PartialWatch second(newPath);
  ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), nullptr, &second));
  EXPECT_EQ(ReadFile(newPath), Text("abcdXY"));
  EXPECT_EQ(ReadFile(leftover), Text("leftover"));
  EXPECT_EQ(ReadFile(outside), Text("outside"));
  std::vector<std::string> ours;
  for (const std::string& found : second.seen)
    if (found != leftover && found != planted) ours.push_back(found);
  EXPECT_EQ(ours, std::vector<std::string>{withCount(count + 3)});
  std::filesystem::remove(leftover);
  std::filesystem::remove(planted);
  std::filesystem::remove(outside);
}

#ifndef _WIN32
// A link standing at the new path is replaced as a link: the result takes its
// name, and the file it pointed at is not written.
TEST_F(PatchTest, LinkAtTheNewPathIsReplacedNotFollowed) {
  const std::string outside = Folder().Path("outside");
  WriteFile(outside, Text("outside"));
  std::filesystem::create_symlink(outside, newPath);
  EXPECT_EQ(Apply(Text("abcdef"), Valid().Build()).result, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(newPath));
  EXPECT_EQ(ReadFile(newPath), Text("abcdXY"));
  EXPECT_EQ(ReadFile(outside), Text("outside"));
  std::filesystem::remove(outside);
}
#endif

TEST_F(PatchTest, LargeFileSpanningManyCompressedBlocks) {
  // Over 900 kB per stream, so reads cross bzip2 block boundaries; the diff
  // and extra lengths are uneven so reads stop mid-block.
  Bytes old(3'000'000);
  // A fixed seed gives the same bytes on every run. The 32-bit state wraps by design, and the top
  // byte is used because the low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (unsigned char& byte : old) byte = static_cast<unsigned char>((state = state * 1103515245 + 12345) >> 24);
  PatchBuilder patch;
  Bytes expected;
  size_t oldPosition = 0;
  for (int i = 0; i < 40; ++i) {
    // The diff lengths run from 50,000 to 88,883 and total 2,777,660. With 40 seeks of 3 the old
    // position ends at 2,777,780, inside the 3,000,000 old bytes. Larger numbers here need a
    // larger old file, as the loop below indexes it unchecked.
    const size_t x = 50'000 + size_t(i) * 997, y = 20'000 + size_t(i) * 13;
    Bytes diff(x, 0), extra(y, static_cast<unsigned char>(i));
    // One changed byte in the middle shows that the diff is added at the right offset, while the
    // zeros around it must let old bytes through.
    diff[x / 2] = 1;
    patch.Triple(int64_t(x), int64_t(y), 3).Diff(diff).Extra(extra);
    // Works out the expected bytes without the engine; the cast drops the carry, as the patch
    // format's byte addition does.
    for (size_t k = 0; k < x; ++k) expected.push_back(static_cast<unsigned char>(old[oldPosition + k] + diff[k]));
    expected.insert(expected.end(), extra.begin(), extra.end());
    // Follows the engine's rule: diff bytes move the old position, extra bytes do not, and the
    // seek of 3 is added at the end of the triple.
    oldPosition += x + 3;
  }
  const Outcome outcome = Apply(old, patch.Build());
  // Stops here on failure, with the diagnostic shown, since there would be no new file to compare.
  ASSERT_EQ(outcome.result, 0) << outcome.output;
  EXPECT_TRUE(ReadFile(newPath) == expected);
}

}  // namespace
