// Folders given by mistake, caught before anything is packed: NEW_DIR given
// as an OLD_DIR, or holding the very same files; an OLD_DIR given twice
// (refused, nothing written); and folders that look swapped (warned of).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/PackScratch.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

class MistakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchFolder("tarn-mistake-test");
    Write(root_ / "tool" / "TarnUpdater.exe", "updater bytes");
    Write(root_ / "tool" / "Loc.xml", "<Loc/>");
    // 1.0 then 1.1: a file grows, one goes, one comes; 1.1's are the newer.
    Write(root_ / "1.0" / "game.bin", GameBytes(4, 8000));
    Write(root_ / "1.0" / "old.txt", "gone in 1.1");
    Write(root_ / "1.1" / "game.bin", Revise(GameBytes(4, 8000)));
    Write(root_ / "1.1" / "new.txt", "new in 1.1");
    const auto now = fs::last_write_time(root_ / "1.1" / "game.bin");
    fs::last_write_time(root_ / "1.0" / "game.bin", now - std::chrono::hours(24));
    CopyTree(root_ / "1.0", root_ / "1.0 copy");
  }
  void TearDown() override { RemoveScratch(root_); }

  std::string At(const std::string& name) const { return (root_ / fs::u8path(name)).u8string(); }
  PackRun Pack(std::vector<std::string> folders) {
    folders.push_back(At("out"));
    return RunPack(folders, root_ / "tool", root_);
  }

  fs::path root_;
};

TEST_F(MistakeTest, TheSameFolderOrFilesAreRefusedAndNothingIsWritten) {
  const struct {
    const char* mistake;
    std::vector<std::string> folders;
    std::string message;
  } cases[] = {
      {"NEW_DIR given as OLD_DIR", {At("1.1"), At("1.1")},
       "tarn-pack: NEW_DIR " + At("1.1") + " is also given as OLD_DIR " + At("1.1") +
           "; nothing was written\n"},
      {"NEW_DIR as OLD_DIR, spelt otherwise", {At("1.0"), At("1.1"), At("1.0") + "/../1.1"},
       "is also given as OLD_DIR " + At("1.1") + ";"},
      {"OLD_DIR given twice", {At("1.0"), At("1.0"), At("1.1")},
       "tarn-pack: OLD_DIR " + At("1.0") + " is given twice (also as " + At("1.0") +
           "); nothing was written\n"},
      {"NEW_DIR a copy of OLD_DIR", {At("1.0"), At("1.0 copy")},
       "tarn-pack: NEW_DIR " + At("1.0 copy") + " holds the same files as OLD_DIR " + At("1.0") +
           ", so an update would change nothing; nothing was written\n"},
      {"NEW_DIR a copy of one of several", {At("1.0"), At("1.1"), At("1.0 copy")},
       "holds the same files as OLD_DIR " + At("1.0") + ","},
  };
  for (const auto& mistake : cases) {
    SCOPED_TRACE(mistake.mistake);
    const PackRun run = Pack(mistake.folders);
    EXPECT_EQ(1, run.result);
    EXPECT_NE(std::string::npos, run.err.find(mistake.message)) << run.err;
    EXPECT_FALSE(fs::exists(root_ / "out"));
  }
}

TEST_F(MistakeTest, FoldersThatLookSwappedAreWarnedOf) {
  const std::string question = ": were OLD and NEW given in the wrong order?\n";
  // 1.1 given as the old release: its changed file is the newer one, and
  // what 1.0 lacks is all 1.1 adds.
  PackRun run = Pack({At("1.1"), At("1.0")});
  EXPECT_EQ(0, run.result) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("tarn-pack: warning: NEW_DIR " + At("1.0") +
                         "'s 1 changed file is older by its last-write time than in OLD_DIR " +
                         At("1.1") + question))
      << run.err;
  RemoveScratch(root_ / "out");

  // A release that only takes files away, in the right order by its times.
  CopyTree(root_ / "1.1", root_ / "1.2");
  fs::remove(root_ / "1.2" / "new.txt");
  Write(root_ / "1.2" / "game.bin", GameBytes(5, 9000));
  run = Pack({At("1.0"), At("1.1"), At("1.2")});
  EXPECT_EQ(0, run.result) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find(question)) << "old.txt is gone from 1.1 only";
  RemoveScratch(root_ / "out");
  run = Pack({At("1.1"), At("1.2")});
  EXPECT_EQ(0, run.result) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("tarn-pack: warning: NEW_DIR " + At("1.2") +
                         " lacks 1 file every OLD_DIR has (new.txt) and adds none" + question))
      << run.err;
  RemoveScratch(root_ / "out");

  // The right order: no question asked.
  run = Pack({At("1.0"), At("1.1")});
  EXPECT_EQ(0, run.result) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find(question)) << run.err;
}

}  // namespace
