// The maker of large files on real files, read a piece at a time, with
// region and window sizes small enough for a test.
#include "tools/LargePatchFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "patch/ApplyPatch.h"
#include "patch/Progress.h"
#include "tests/tools/PackScratch.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

// Regions of 256 KiB of the new file, each against at most 1 MiB of the old.
patchwriter::LargeDiffOptions SmallSizes(unsigned threads = 0) {
  patchwriter::LargeDiffOptions options;
  options.sizes = {1 << 20, 256 << 10, 64 << 10, 1 << 20, threads};
  return options;
}

// An archive's parts moved, one deleted, new ones inserted, bytes edited
// throughout: the first part of the old file ends up past any one window.
std::string Rearranged(const std::string& old, uint32_t seed) {
  const size_t part = old.size() / 7;
  std::string updated;
  for (const size_t i : {6, 1, 2, 0, 4, 5}) {  // the fourth seventh deleted
    updated += Revise(old.substr(i * part, i == 6 ? std::string::npos : part));
    updated += GameBytes(seed + uint32_t(i), 1500);
  }
  return updated;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Made {
  bool made = false;
  std::string bytes;
  std::string error;
};

Made MakePatch(const fs::path& folder, const std::string& old, const std::string& updated,
               patchwriter::PatchFormat format, const patchwriter::LargeDiffOptions& options) {
  Write(folder / "old", old);
  Write(folder / "new", updated);
  Made result;
  uint64_t bytes = 0;
  bool noMemory = false;
  result.made = WriteLargePatchFile((folder / "old").u8string(), (folder / "new").u8string(),
                                    (folder / "patch").u8string(), format, options, bytes,
                                    noMemory, result.error);
  EXPECT_FALSE(noMemory);
  if (result.made) {
    result.bytes = Read(folder / "patch");
    EXPECT_EQ(bytes, result.bytes.size());
  }
  return result;
}

// Old files smaller than one window and larger than many, of sizes that are
// a multiple of nothing, in both formats: the engine rebuilds the new file,
// the patch stays near the size of what is new, and nothing but the patch
// is left beside it. The progress counts every new byte as matched and as
// handed to the coders.
TEST(LargePatchFile, RoundTripsInBothFormats) {
  const fs::path folder = ScratchFolder("large-patch");
  for (const size_t size : {size_t(700'001), size_t(5'000'011)}) {
    const std::string old = GameBytes(uint32_t(size), size);
    const std::string updated = Rearranged(old, 7);
    for (const auto format : {patchwriter::PatchFormat::kZstd, patchwriter::PatchFormat::kBsdiff40}) {
      SCOPED_TRACE(std::to_string(size) + " " + patchwriter::CoderName(format));
      patchwriter::MakeProgress progress;
      patchwriter::LargeDiffOptions options = SmallSizes();
      options.progress = &progress;
      const Made patch = MakePatch(folder, old, updated, format, options);
      ASSERT_TRUE(patch.made) << patch.error;
      EXPECT_EQ(Names(folder), (std::vector<std::string>{"new", "old", "patch"}));
      EXPECT_EQ(progress.matched.load(), updated.size());
      EXPECT_GE(progress.coded.load(), updated.size());
      std::string diagnostic;
      ASSERT_TRUE(ApplyPatchFiles((folder / "old").u8string().c_str(),
                                  (folder / "rebuilt").u8string().c_str(),
                                  (folder / "patch").u8string().c_str(), &diagnostic))
          << diagnostic;
      EXPECT_TRUE(Read(folder / "rebuilt") == updated);
      fs::remove(folder / "rebuilt");
      // Six edited parts and inserted blocks: a part matched outside its
      // window would cost a seventh of the file.
      EXPECT_LT(patch.bytes.size(), updated.size() / 20) << patch.bytes.size() << " bytes";
    }
  }
  RemoveScratch(folder);
}

// A file the same but for one block changed in every twentieth byte, which
// no long match covers: matched between the long matches on either side,
// against the old bytes they point to, its diff costs a small part of what
// its bytes would.
TEST(LargePatchFile, BlockChangedThroughoutIsMatchedBetweenLongMatches) {
  const fs::path folder = ScratchFolder("large-patch-gap");
  const std::string old = GameBytes(9, 2'000'003);
  std::string updated = old;
  const size_t from = 1'200'000, block = 40'000;
  for (size_t i = from; i < from + block; i += 20) updated[i] = static_cast<char>(updated[i] + 3);
  const Made patch = MakePatch(folder, old, updated, patchwriter::PatchFormat::kZstd, SmallSizes());
  ASSERT_TRUE(patch.made) << patch.error;
  std::string diagnostic;
  ASSERT_TRUE(ApplyPatchFiles((folder / "old").u8string().c_str(),
                              (folder / "rebuilt").u8string().c_str(),
                              (folder / "patch").u8string().c_str(), &diagnostic))
      << diagnostic;
  EXPECT_TRUE(Read(folder / "rebuilt") == updated);
  EXPECT_LT(patch.bytes.size(), block / 8) << patch.bytes.size() << " bytes";
  RemoveScratch(folder);
}

// The same patch for any number of workers and any memory budget: with a
// budget of one byte the regions are matched one at a time.
TEST(LargePatchFile, SameBytesForAnyWorkersAndBudget) {
  const fs::path folder = ScratchFolder("large-patch-same");
  const std::string old = GameBytes(3, 3'000'017);
  const std::string updated = Rearranged(old, 11);
  for (const auto format : {patchwriter::PatchFormat::kZstd, patchwriter::PatchFormat::kBsdiff40}) {
    SCOPED_TRACE(patchwriter::CoderName(format));
    const Made one = MakePatch(folder, old, updated, format, SmallSizes(1));
    ASSERT_TRUE(one.made) << one.error;
    for (const unsigned threads : {2u, 5u, 16u}) {
      for (const uint64_t memory : {uint64_t(1), uint64_t(1) << 32}) {
        patchwriter::LargeDiffOptions options = SmallSizes(threads);
        options.memory = memory;
        const Made other = MakePatch(folder, old, updated, format, options);
        ASSERT_TRUE(other.made) << other.error;
        EXPECT_TRUE(other.bytes == one.bytes) << threads << " workers, budget " << memory;
      }
    }
  }
  RemoveScratch(folder);
}

// A patch that cannot be written leaves nothing behind: not where a folder
// stands in its way, nor the blocks set aside.
TEST(LargePatchFile, FailureLeavesNothing) {
  const fs::path folder = ScratchFolder("large-patch-fail");
  const std::string old = GameBytes(5, 1'500'007);
  Write(folder / "old", old);
  Write(folder / "new", Rearranged(old, 13));
  const std::string oldPath = (folder / "old").u8string(), newPath = (folder / "new").u8string();
  uint64_t bytes = 0;
  bool noMemory = false;
  std::string error;
  // Each of the three files the maker creates blocked in turn; a file at a
  // block's name is left as it is.
  Write(folder / "patch.extra.tmp", "the publisher's");
  EXPECT_FALSE(WriteLargePatchFile(oldPath, newPath, (folder / "patch").u8string(),
                                   patchwriter::PatchFormat::kZstd, SmallSizes(), bytes, noMemory,
                                   error));
  EXPECT_NE(error.find("patch.extra.tmp"), std::string::npos) << error;
  EXPECT_EQ(Read(folder / "patch.extra.tmp"), "the publisher's");
  fs::remove(folder / "patch.extra.tmp");
  for (const char* blocked : {"patch", "patch.diff.tmp", "patch.extra.tmp"}) {
    SCOPED_TRACE(blocked);
    fs::create_directory(folder / blocked);
    EXPECT_FALSE(WriteLargePatchFile(oldPath, newPath, (folder / "patch").u8string(),
                                     patchwriter::PatchFormat::kZstd, SmallSizes(), bytes,
                                     noMemory, error));
    EXPECT_NE(error.find(blocked), std::string::npos) << error;
    fs::remove(folder / blocked);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"new", "old"}));
  }
  // A missing old file is named.
  EXPECT_FALSE(WriteLargePatchFile((folder / "none").u8string(), newPath,
                                   (folder / "patch").u8string(), patchwriter::PatchFormat::kZstd,
                                   SmallSizes(), bytes, noMemory, error));
  EXPECT_NE(error.find("none"), std::string::npos) << error;

#ifndef _WIN32
  // A disk that fills while the blocks are set aside: the process may write
  // no file past 64 KiB.
  // Nothing in common with the old file: its bytes all go to the extra block.
  Write(folder / "new-full", GameBytes(17, 1'500'007));
  signal(SIGXFSZ, SIG_IGN);
  rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const auto format : {patchwriter::PatchFormat::kZstd, patchwriter::PatchFormat::kBsdiff40}) {
    SCOPED_TRACE(patchwriter::CoderName(format));
    EXPECT_FALSE(WriteLargePatchFile(oldPath, newPath + "-full", (folder / "patch").u8string(),
                                     format, SmallSizes(), bytes, noMemory, error));
    EXPECT_NE(error.find("patch"), std::string::npos) << error;
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"new", "new-full", "old"}));
  }
  setrlimit(RLIMIT_FSIZE, &before);
#endif
  RemoveScratch(folder);
}

}  // namespace
