#include "patch/Differ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "patch/PatchWriter.h"
#include "patch/SuffixArray.h"
#include "tests/patch/TestFiles.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "patch/Format.h"

using fixture::Bytes;

namespace {

const TestFolder& Folder() {
  static const TestFolder folder;
  return folder;
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return uint32_t(state_ >> 33);
  }
  size_t Below(size_t limit) { return limit == 0 ? 0 : Next() % limit; }
  Bytes Noise(size_t size) {
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(Next());
    return bytes;
  }

 private:
  uint64_t state_;
};

// Text-like records with counters, the kind of content game data repeats.
Bytes Records(size_t size, Random& random) {
  Bytes bytes;
  while (bytes.size() < size) {
    // Drawn one after the other: in one expression the compiler may pick the
    // order, and the pairs must be the same bytes whichever compiler builds
    // the tests (GCC took the weight first).
    const size_t weight = random.Below(90);
    const size_t item = random.Below(500);
    const std::string record = "item=" + std::to_string(item) + ";weight=" +
                               std::to_string(weight) + ";flags=0000\n";
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  bytes.resize(size);
  return bytes;
}

Bytes Edited(Bytes bytes, Random& random) {
  for (int i = 0; i < 300 && !bytes.empty(); ++i) bytes[random.Below(bytes.size())] ^= 0x5A;
  const Bytes inserted = random.Noise(3000);
  bytes.insert(bytes.begin() + ptrdiff_t(random.Below(bytes.size())), inserted.begin(), inserted.end());
  const size_t removeAt = random.Below(bytes.size() - 5000);
  bytes.erase(bytes.begin() + ptrdiff_t(removeAt), bytes.begin() + ptrdiff_t(removeAt + 5000));
  const size_t moveFrom = random.Below(bytes.size() / 2);
  const Bytes moved(bytes.begin() + ptrdiff_t(moveFrom), bytes.begin() + ptrdiff_t(moveFrom + 20000));
  bytes.erase(bytes.begin() + ptrdiff_t(moveFrom), bytes.begin() + ptrdiff_t(moveFrom + 20000));
  bytes.insert(bytes.end() - 100, moved.begin(), moved.end());
  return bytes;
}

struct Pair {
  std::string name;
  Bytes old;
  Bytes updated;
  // When set, the patch must be smaller than this share of the new file.
  double maxPatchShare = 0;
};

std::vector<Pair> Pairs() {
  Random random(7);
  const Bytes noise = random.Noise(400'000);
  Bytes mixed = Records(300'000, random);
  const Bytes noiseTail = random.Noise(300'000);
  mixed.insert(mixed.end(), noiseTail.begin(), noiseTail.end());
  Bytes zeros(200'000, 0);
  zeros[1234] = 1;

  // Addresses shifted by the same amount every 48 bytes, as in relinked code.
  Bytes relocated = noise;
  for (size_t i = 40; i < relocated.size(); i += 48) relocated[i] += 0x10;
  // The old file's quarters in another order, one of them twice.
  const auto quarter = [&](size_t i) {
    return Bytes(noise.begin() + ptrdiff_t(i * 100'000), noise.begin() + ptrdiff_t((i + 1) * 100'000));
  };
  Bytes shuffled;
  for (size_t i : {2, 0, 3, 0, 1}) {
    const Bytes part = quarter(i);
    shuffled.insert(shuffled.end(), part.begin(), part.end());
  }
  // A short old file whose content the new one repeats, so matches run into
  // its end.
  const Bytes shortOld = random.Noise(100);
  Bytes repeatedShort;
  for (int i = 0; i < 50; ++i) repeatedShort.insert(repeatedShort.end(), shortOld.begin(), shortOld.end());
  Bytes pattern;
  for (int i = 0; i < 4000; ++i) pattern.insert(pattern.end(), {'a', 'b', 'c', 'a', 'b', 'd'});
  Bytes patternEdited = pattern;
  patternEdited[7000] = 'x';
  patternEdited.insert(patternEdited.begin() + 100, {'a', 'b'});
  Bytes prefixed = random.Noise(5000);
  prefixed.insert(prefixed.end(), noise.begin(), noise.end());
  // Code relinked: a 4-byte address every 24 to 40 bytes, most moved by
  // one of a few distances, some by others.
  Bytes relinked = noise;
  for (size_t i = 20; i + 4 < relinked.size(); i += 24 + random.Below(17)) {
    const uint32_t shift = random.Below(10) < 8 ? 0x1000u * uint32_t(1 + random.Below(3))
                                                 : uint32_t(random.Next());
    uint32_t address;
    memcpy(&address, &relinked[i], 4);
    address += shift;
    memcpy(&relinked[i], &address, 4);
  }
  // A block moved to the other end with a few bytes changed inside, the rest
  // as it was.
  Bytes movedEdited(noise.begin() + 300'000, noise.end());
  Bytes block(noise.begin(), noise.begin() + 300'000);
  for (size_t i = 500; i < block.size(); i += 9973) block[i] ^= 0x21;
  movedEdited.insert(movedEdited.end(), block.begin(), block.end());
  // Text with lines inserted here and there, as in a revised script.
  const Bytes text = Records(400'000, random);
  Bytes textInserted;
  for (size_t at = 0; at < text.size(); at += 2000) {
    const size_t end = std::min(text.size(), at + 2000);
    textInserted.insert(textInserted.end(), text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(end));
    const std::string line = "note=" + std::to_string(random.Below(100000)) + ";added\n";
    textInserted.insert(textInserted.end(), line.begin(), line.end());
  }
  Bytes cut = noise;
  cut.erase(cut.begin() + 150'000, cut.begin() + 170'000);
  cut.erase(cut.begin(), cut.begin() + 1000);
  return {
      // The bounds sit a little above what the maker gives (in the comment),
      // far below what it gives once it loses the alignment.
      {"ScatteredEdits", noise, relocated, 0.001},             // 0.04 %
      // The random fifth of the addresses alone is 10 KB of noise: 2.5 %.
      {"RelinkedCode", noise, relinked, 0.07},                 // 5.9 %
      {"MovedBlockWithChanges", noise, movedEdited, 0.001},    // 0.05 %
      {"TextWithLinesInserted", text, textInserted, 0.005},    // 0.31 %
      {"MovedAndCopiedBlocks", noise, shuffled, 0.001},        // 0.03 %
      // The 5000 inserted bytes are noise: 1.2 % of the new file.
      {"InsertedAtStart", noise, prefixed, 0.015},             // 1.39 %
      {"RemovedBlocks", noise, cut, 0.001},                    // 0.04 %
      {"OldShorterThanMatches", shortOld, repeatedShort},
      {"RepeatedContent", pattern, patternEdited, 0.01},       // 0.78 %
      // 3000 inserted bytes of noise and 300 changed ones: 0.8 %.
      {"EditedNoise", noise, Edited(noise, random), 0.015},    // 1.17 %
      {"EditedMixedContent", mixed, Edited(mixed, random), 0.01},  // 0.79 %
      {"EditedZeros", zeros, Edited(zeros, random), 0.025},    // 2.15 %
      {"Identical", noise, noise, 0.001},                      // 0.03 %
      {"Unrelated", random.Noise(50'000), random.Noise(60'000)},
      {"EmptyOld", {}, random.Noise(1000)},
      {"EmptyNew", noise, {}},
      {"BothEmpty", {}, {}},
      {"Tiny", {'a', 'b', 'c'}, {'a', 'b', 'd', 'e'}},
      {"ShorterThanWindow", Bytes(20, 'q'), Bytes(25, 'q')},
  };
}

// Makes the patch, has the engine apply it, and checks the result; the
// patch's size is left in patchSize.
void RoundTrip(const Bytes& old, const Bytes& updated, patchwriter::PatchFormat format,
               size_t& patchSize) {
  const patchwriter::PatchContent content =
      patchwriter::ComputeDifference(old.data(), old.size(), updated.data(), updated.size(), format);
  Bytes patch;
  ASSERT_TRUE(patchwriter::AssemblePatch(content, format, patchwriter::ToolLevel(format), patch));
  patchSize = patch.size();

  const std::string oldPath = Folder().Path("old"), newPath = Folder().Path("new"),
                    patchPath = Folder().Path("patch");
  WriteFile(oldPath, old);
  WriteFile(patchPath, patch);
  std::string diagnostic;
  ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic))
      << diagnostic;
  EXPECT_TRUE(ReadFile(newPath) == updated);
}

class DiffRoundTrip : public testing::TestWithParam<Pair> {};

TEST_P(DiffRoundTrip, EngineRebuildsNewFileExactly) {
  const Pair& pair = GetParam();
  for (const patchwriter::PatchFormat format :
       {patchwriter::PatchFormat::kBsdiff40, patchwriter::PatchFormat::kZstd}) {
    SCOPED_TRACE(format == patchwriter::PatchFormat::kZstd ? "zstd" : "bsdiff40");
    size_t patchSize = 0;
    RoundTrip(pair.old, pair.updated, format, patchSize);
    if (pair.maxPatchShare > 0) {
      EXPECT_LT(double(patchSize), pair.maxPatchShare * double(pair.updated.size()))
          << "patch of " << patchSize << " bytes";
    }
  }
}

// Each block is one frame that says its size, whose window the engine
// accepts even at the level that would ask for 128 MiB, and whose bytes do not
// depend on the run.
TEST(ZstdFrame, OneFrameWithContentSizeAndBoundedWindow) {
  Random random(7);
  const Bytes period = random.Noise(1 << 16);
  Bytes large;
  while (large.size() < (9u << 20)) large.insert(large.end(), period.begin(), period.end());
  struct Case {
    const char* name;
    Bytes data;
    unsigned long long window;  // at most
  };
  const Case cases[] = {
      {"Empty", {}, 0},
      {"Small", random.Noise(1000), 1 << 10},
      {"LargerThanWindow", large, 1ull << patchformat::kZstdMaxWindowLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame, again;
    ASSERT_TRUE(patchwriter::CompressZstdFrame(c.data.data(), c.data.size(), 22, frame));
    ASSERT_TRUE(patchwriter::CompressZstdFrame(c.data.data(), c.data.size(), 22, again));
    EXPECT_TRUE(frame == again);
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
    EXPECT_EQ(header.frameContentSize, c.data.size());
    EXPECT_LE(header.windowSize, c.window == 0 ? 1u << 10 : c.window);
    Bytes decoded(c.data.size() + 1);
    EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), frame.data(), frame.size()),
              c.data.size());
    decoded.resize(c.data.size());
    EXPECT_TRUE(decoded == c.data);
  }
}

// A frame of several jobs, each job on a worker: the bytes are the same
// whatever the number of workers, and one frame the engine's window accepts.
// Jobs of the window's size, the smallest libzstd makes when each job reads
// the whole window before it: three of them here.
TEST(ZstdFrame, FrameOfSeveralJobsIsTheSameForAnyNumberOfWorkers) {
  Random random(11);
  const Bytes period = random.Noise(1 << 16);
  Bytes data;
  while (data.size() < (17u << 20) + 12345) {
    data.insert(data.end(), period.begin(), period.end());
    for (int edit = 0; edit < 16; ++edit) data[data.size() - 1 - random.Below(period.size())] ^= 0x5a;
  }
  const size_t jobSize = size_t(1) << patchformat::kZstdMaxWindowLog;
  Bytes one;
  ASSERT_TRUE(patchwriter::CompressZstdFrame(data.data(), data.size(), patchwriter::kZstdLevel,
                                             jobSize, 1, one));
  for (const unsigned workers : {2u, 7u}) {
    SCOPED_TRACE(workers);
    Bytes frame;
    ASSERT_TRUE(patchwriter::CompressZstdFrame(data.data(), data.size(), patchwriter::kZstdLevel,
                                               jobSize, workers, frame));
    EXPECT_TRUE(frame == one) << frame.size() << " bytes against " << one.size();
  }
  // Counted as its jobs go: the same bytes, each input byte counted once.
  patchwriter::MakeProgress progress;
  Bytes counted;
  ASSERT_TRUE(patchwriter::CompressZstdFrame(data.data(), data.size(), patchwriter::kZstdLevel,
                                             jobSize, 3, counted, &progress));
  EXPECT_TRUE(counted == one) << counted.size() << " bytes against " << one.size();
  EXPECT_EQ(progress.coded.load(), data.size());
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, one.data(), one.size()), 0u);
  EXPECT_EQ(header.frameContentSize, data.size());
  EXPECT_LE(header.windowSize, 1ull << patchformat::kZstdMaxWindowLog);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(one.data(), one.size()), one.size());
  Bytes decoded(data.size() + 1);
  EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), one.data(), one.size()), data.size());
  decoded.resize(data.size());
  EXPECT_TRUE(decoded == data);
}

INSTANTIATE_TEST_SUITE_P(Pairs, DiffRoundTrip, testing::ValuesIn(Pairs()),
                         [](const auto& info) { return info.param.name; });

// FNV-1a over everything a patch says before compression.
uint64_t ContentHash(const patchwriter::PatchContent& content) {
  uint64_t hash = 14695981039346656037ULL;
  const auto add = [&](const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  };
  for (const patchwriter::PatchTriple& t : content.triples) {
    const int64_t values[3] = {t.diffLength, t.extraLength, t.oldSeek};
    add(reinterpret_cast<const unsigned char*>(values), sizeof values);
  }
  add(content.diff.data(), content.diff.size());
  add(content.extra.data(), content.extra.size());
  return hash;
}

// BSDIFF40's choices stay those its players' patches were made with, whatever
// the other format's model becomes: the content of each pair as first made.
TEST(DiffChoices, Bsdiff40ContentIsUnchanged) {
  const struct {
    const char* name;
    uint64_t hash;
  } expected[] = {
      {"ScatteredEdits", 0xedd2bd0237134ec1ULL},
      {"RelinkedCode", 0xe949b285fae8f77eULL},
      {"MovedBlockWithChanges", 0x2964d4a1a97116f8ULL},
      {"TextWithLinesInserted", 0xfdc8e007aa628d6dULL},
      {"MovedAndCopiedBlocks", 0x6692ee8c48d6f3b3ULL},
      {"InsertedAtStart", 0x780d2daef456722dULL},
      {"RemovedBlocks", 0x895bbd4762b10fb3ULL},
      {"OldShorterThanMatches", 0xdccc5c3593c5b69eULL},
      {"RepeatedContent", 0x041b2c81a7880d62ULL},
      {"EditedNoise", 0xb0b87ae8c838fdc9ULL},
      {"EditedMixedContent", 0x278fb223ab291169ULL},
      {"EditedZeros", 0x2406ec2a46a377aeULL},
      {"Identical", 0x5d6c13c03d913cd1ULL},
      {"Unrelated", 0x61cdce8e12c2306bULL},
      {"EmptyOld", 0x904520f94ffd120bULL},
      {"EmptyNew", 0x81d23fd7003c2305ULL},
      {"BothEmpty", 0x81d23fd7003c2305ULL},
      {"Tiny", 0x140e43e23e0474d9ULL},
      {"ShorterThanWindow", 0x785aafc02c1dbfafULL},
  };
  const std::vector<Pair> pairs = Pairs();
  ASSERT_EQ(pairs.size(), sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].name);
    ASSERT_EQ(pairs[i].name, expected[i].name);
    const patchwriter::PatchContent content = patchwriter::ComputeDifference(
        pairs[i].old.data(), pairs[i].old.size(), pairs[i].updated.data(), pairs[i].updated.size(),
        patchwriter::PatchFormat::kBsdiff40);
    EXPECT_EQ(ContentHash(content), expected[i].hash);
  }
}

// Larger than the pieces the new file is matched in on several threads
// (4 MiB): stretches cut at a piece's end are joined again, and an
// alignment that runs on across it is kept.
TEST(DiffPieces, AFileOfSeveralPiecesRoundTripsAndStaysSmall) {
  Random random(23);
  const Bytes old = random.Noise(9 << 20);
  Bytes updated(old.begin() + (1 << 20), old.end());
  updated.insert(updated.end(), old.begin(), old.begin() + (1 << 20));
  for (size_t i = 40; i < updated.size(); i += 48) updated[i] += 0x10;
  size_t patchSize = 0;
  RoundTrip(old, updated, patchwriter::PatchFormat::kZstd, patchSize);
  // 201 bytes today; a piece that lost the alignment would add megabytes.
  EXPECT_LT(double(patchSize), 0.0001 * double(updated.size())) << "patch of " << patchSize << " bytes";

  // Counted as it is made, the same content; every new byte counted matched
  // once, over the pieces' threads, and every block's byte coded once.
  patchwriter::PatchContent plain, counted;
  patchwriter::MakeProgress progress;
  ASSERT_TRUE(patchwriter::TryComputeDifference(old.data(), old.size(), updated.data(),
                                                updated.size(), patchwriter::PatchFormat::kZstd,
                                                plain));
  ASSERT_TRUE(patchwriter::TryComputeDifference(old.data(), old.size(), updated.data(),
                                                updated.size(), patchwriter::PatchFormat::kZstd,
                                                counted, &progress));
  EXPECT_EQ(ContentHash(plain), ContentHash(counted));
  EXPECT_EQ(progress.matched.load(), updated.size());
  Bytes plainPatch, countedPatch;
  ASSERT_TRUE(patchwriter::AssemblePatch(plain, patchwriter::PatchFormat::kZstd,
                                         patchwriter::kZstdLevel, plainPatch));
  ASSERT_TRUE(patchwriter::AssemblePatch(counted, patchwriter::PatchFormat::kZstd,
                                         patchwriter::kZstdLevel, countedPatch, &progress));
  EXPECT_TRUE(plainPatch == countedPatch);
  EXPECT_EQ(progress.coded.load(), plain.triples.size() * patchformat::kTripleSize +
                                       plain.diff.size() + plain.extra.size());
}

// The two stages, on sizes small enough for a test: an old file of 1 MiB or
// more is matched in regions of 256 KiB of the new file, each against at
// most 1 MiB of the old one.
constexpr patchwriter::TwoStageSizes kSmallStages = {1 << 20, 256 << 10, 64 << 10, 1 << 20, 0};

patchwriter::PatchContent TwoStageContent(const Bytes& old, const Bytes& updated,
                                          patchwriter::TwoStageSizes sizes) {
  patchwriter::PatchContent content;
  EXPECT_TRUE(patchwriter::TryComputeDifference(
      old.data(), old.size(), updated.data(), updated.size(),
      patchwriter::CostModelFor(patchwriter::PatchFormat::kZstd), sizes, content));
  return content;
}

// An archive of records and noise, rebuilt with its parts moved far apart
// (past any one window), some deleted, new ones inserted and bytes edited
// throughout: on both sides of the threshold, the engine rebuilds it and the
// patch stays near the size of what is really new.
TEST(DiffTwoStages, MovedInsertedAndDeletedRegionsRoundTrip) {
  Random random(41);
  for (const size_t size : {size_t(900) << 10, size_t(6) << 20}) {
    SCOPED_TRACE(size);
    Bytes old;
    while (old.size() < size) {
      const Bytes part = random.Below(2) ? Records(64 << 10, random) : random.Noise(64 << 10);
      old.insert(old.end(), part.begin(), part.end());
    }
    const size_t part = size / 8;
    const auto slice = [&](size_t i) {
      return Bytes(old.begin() + ptrdiff_t(i * part), old.begin() + ptrdiff_t((i + 1) * part));
    };
    Bytes updated;
    size_t inserted = 0;
    for (size_t i : {7, 1, 2, 0, 4, 6, 5}) {  // the fourth eighth deleted, the last moved first
      Bytes piece = slice(i);
      for (size_t k = 100; k < piece.size(); k += 4099) piece[k] ^= 0x33;
      updated.insert(updated.end(), piece.begin(), piece.end());
      const Bytes added = random.Noise(2000);
      updated.insert(updated.end(), added.begin(), added.end());
      inserted += added.size();
    }
    const patchwriter::PatchContent content = TwoStageContent(old, updated, kSmallStages);
    Bytes patch;
    ASSERT_TRUE(patchwriter::AssemblePatch(content, patchwriter::PatchFormat::kZstd,
                                           patchwriter::ToolLevel(patchwriter::PatchFormat::kZstd),
                                           patch));
    const std::string oldPath = Folder().Path("old"), newPath = Folder().Path("new"),
                      patchPath = Folder().Path("patch");
    WriteFile(oldPath, old);
    WriteFile(patchPath, patch);
    std::string diagnostic;
    ASSERT_TRUE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic))
        << diagnostic;
    EXPECT_TRUE(ReadFile(newPath) == updated);
    // The inserted noise and about a thousand edited bytes: a window that
    // missed a moved part would add a whole eighth.
    EXPECT_LT(patch.size(), inserted + inserted / 2) << "patch of " << patch.size() << " bytes";
  }
}

// Below the threshold the two-stage sizes change nothing: the content is
// today's matcher's. Above it, the regions come out the same on any number
// of threads.
TEST(DiffTwoStages, SmallFilesUnchangedAndSameContentForAnyThreads) {
  Random random(43);
  const Bytes old = random.Noise(800 << 10);
  const Bytes updated = Edited(old, random);
  const patchwriter::PatchContent today = patchwriter::ComputeDifference(
      old.data(), old.size(), updated.data(), updated.size(), patchwriter::PatchFormat::kZstd);
  EXPECT_EQ(ContentHash(TwoStageContent(old, updated, kSmallStages)), ContentHash(today));

  Bytes large = random.Noise(3 << 20);
  Bytes largeUpdated = Edited(large, random);
  largeUpdated.insert(largeUpdated.begin(), large.end() - (500 << 10), large.end());
  patchwriter::TwoStageSizes sizes = kSmallStages;
  sizes.threads = 1;
  const uint64_t one = ContentHash(TwoStageContent(large, largeUpdated, sizes));
  for (const unsigned threads : {2u, 5u, 16u}) {
    sizes.threads = threads;
    EXPECT_EQ(ContentHash(TwoStageContent(large, largeUpdated, sizes)), one) << threads;
  }
}

// Two builds of glibc from the pair cache scripts/fetch-pairs.sh fills.
TEST(DiffRealPair, LibcUpdateRoundTripsAndStaysSmall) {
  const char* home = getenv("HOME");
  const std::string folder = std::string(home ? home : "") + "/.cache/tarn-updater/pairs/libc/";
  std::error_code error;
  if (home == nullptr || !std::filesystem::is_regular_file(folder + "old", error) ||
      !std::filesystem::is_regular_file(folder + "new", error)) {
    GTEST_SKIP() << "no cached pair in " << folder << " (scripts/fetch-pairs.sh makes it)";
  }
  const Bytes old = ReadFile(folder + "old"), updated = ReadFile(folder + "new");
  // 2.77 % in BSDIFF40 and 2.94 % in the zstd format today (zstd codes the
  // diff block's sparse changes less tightly than bzip2); a matcher that
  // loses the alignment lands far above either. BSDIFF40's patch is the very
  // one its players were sent.
  const struct {
    patchwriter::PatchFormat format;
    double maxShare;
    size_t exactSize;  // when set
  } cases[] = {{patchwriter::PatchFormat::kBsdiff40, 0.03, 53'292},
               {patchwriter::PatchFormat::kZstd, 0.033, 0}};
  for (const auto& c : cases) {
    size_t patchSize = 0;
    RoundTrip(old, updated, c.format, patchSize);
    EXPECT_LT(double(patchSize), c.maxShare * double(updated.size())) << "patch of " << patchSize << " bytes";
    if (c.exactSize != 0) {
      EXPECT_EQ(patchSize, c.exactSize);
    }
  }
}

// Every answer checked against a plain scan, on data with many repeats so
// that long shared prefixes, the two-byte table and the buffer's end matter.
TEST(SuffixArray, LongestMatchAgreesWithPlainScan) {
  Random random(11);
  Bytes data(3000);
  for (unsigned char& byte : data) byte = "abc"[random.Below(3)];
  data.insert(data.end(), data.begin(), data.begin() + 500);
  data.push_back('z');
  patchwriter::SuffixArray index;
  ASSERT_TRUE(index.Build(data.data(), data.size()));
  for (int i = 0; i < 2000; ++i) {
    Bytes pattern(data.begin() + ptrdiff_t(random.Below(data.size())), data.end());
    pattern.resize(std::min<size_t>(pattern.size(), random.Below(1500) + 1));
    if (i % 3 == 0) pattern[random.Below(pattern.size())] = "abcyz"[random.Below(5)];
    size_t longest = 0;
    for (size_t at = 0; at < data.size(); ++at) {
      size_t k = 0;
      while (k < pattern.size() && at + k < data.size() && data[at + k] == pattern[k]) ++k;
      longest = std::max(longest, k);
    }
    longest = std::min(longest, patchwriter::SuffixArray::kMaxLength);
    const patchwriter::SuffixArray::Match found = index.LongestMatch(pattern.data(), pattern.size());
    ASSERT_EQ(found.length, longest) << "pattern " << i;
    ASSERT_LE(found.position + found.length, data.size());
    ASSERT_TRUE(std::equal(pattern.begin(), pattern.begin() + ptrdiff_t(found.length),
                           data.begin() + ptrdiff_t(found.position)));
  }
  const unsigned char absent[] = {'q', 'a'};
  EXPECT_EQ(index.LongestMatch(absent, 2).length, 0u);
  const unsigned char last[] = {'z', 'z'};
  EXPECT_EQ(index.LongestMatch(last, 2).length, 1u);
}

}  // namespace
