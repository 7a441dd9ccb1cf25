// The run's progress bar and status line, as the reporter is told them.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "core/RunProgress.h"
#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/TestRig.h"

namespace {

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

class ProgressTest : public testing::Test {
 protected:
  // A patch of a.dat (old 300 KB, new 400 KB) then `copies` copies of 50 KB
  // files that carry their checksum.
  void Prepare(int copies, const std::string& patchResult = "") {
    install_ = rig_.machine.installPath;
    const std::string oldContent(300'000, 'o'), newContent(400'000, 'n');
    rig_.files.Put("Loc.xml", "<loctab/>");
    rig_.files.Put(install_ + "\\a.dat", oldContent);
    rig_.files.Put("a.patch", ScriptedEngine::PatchFile(patchResult.empty() ? "new:" + newContent
                                                                             : patchResult));
    std::string script = "<UpdaterScript><action type=\"patch\" target=\"a.dat\" "
                         "patchFile=\"a.patch\" oldCrc=\"" + Hex(Crc(oldContent)) +
                         "\" newCrc=\"" + Hex(Crc(newContent)) + "\"/>";
    for (int i = 0; i < copies; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      const std::string content(50'000, static_cast<char>('a' + i % 26));
      rig_.files.Put(name, content);
      script += "<action type=\"copy\" source=\"" + name + "\" target=\"" + name + "\" crc=\"" +
                Hex(Crc(content)) + "\"/>";
    }
    rig_.files.Put("UpdaterScript.xml", script + "</UpdaterScript>");
  }

  Updater& Run(UpdateMode mode = UpdateMode::Apply) {
    updater_ = std::make_unique<Updater>(rig_.environment, mode);
    updater_->Load();
    for (int step = 0; step < 1000 && !updater_->RunIsOver(); ++step) updater_->Step();
    EXPECT_TRUE(updater_->RunIsOver());
    return *updater_;
  }

  // The bar never goes back, and its length never changes.
  void ExpectSteady() const {
    const auto& progress = rig_.reporter.progress;
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].total, progress[0].total) << i;
      EXPECT_GE(progress[i].done, progress[i - 1].done) << i;
      EXPECT_LE(progress[i].done, progress[i].total) << i;
    }
  }

  size_t DistinctPositions() const {
    std::vector<uint64_t> positions;
    for (const auto& record : rig_.reporter.progress) positions.push_back(record.done);
    return size_t(std::unique(positions.begin(), positions.end()) - positions.begin());
  }

  TestRig rig_;
  std::string install_;
  std::unique_ptr<Updater> updater_;
};

TEST_F(ProgressTest, ASuccessfulRunMovesSteadilyToTheEndAndNamesEachStep) {
  Prepare(3);
  EXPECT_EQ(Run().State(), Finished) << rig_.reporter.log;
  ExpectSteady();
  const auto& progress = rig_.reporter.progress;
  EXPECT_EQ(progress.front().done, 0u);
  EXPECT_EQ(progress.back().done, progress.back().total);
  // The check, the patch (half, then all), each copy's read and write: each
  // moves the bar on its own.
  EXPECT_GE(DistinctPositions(), 10u);
  // The game is not running: nothing is said of waiting for it.
  const std::vector<std::string> expected = {
      "Checking the update", "Patching a.dat",      "Copying file 1 of 3",
      "Copying file 2 of 3", "Copying file 3 of 3", "Done"};
  EXPECT_EQ(rig_.reporter.statuses, expected);
  EXPECT_EQ(rig_.reporter.runFailedCalls, 0);
}

// Two hundred small files: each copy has its own stretch of the bar.
TEST_F(ProgressTest, EveryCopyMovesTheBar) {
  Prepare(200);
  EXPECT_EQ(Run().State(), Finished) << rig_.reporter.log;
  ExpectSteady();
  EXPECT_GE(DistinctPositions(), 400u);
  EXPECT_EQ(rig_.reporter.statuses[2], "Copying file 1 of 200");
  EXPECT_EQ(rig_.reporter.statuses[201], "Copying file 200 of 200");
}

// A run that fails leaves the bar where it stopped and says it failed; one the
// check stops never reaches the actions' part of the bar.
TEST_F(ProgressTest, AFailedRunStopsShort) {
  struct Case {
    const char* name;
    std::string patchResult;
    bool corruptTarget;
  } const cases[] = {
      {"the engine fails", "fail:Corrupt patch\n", false},
      {"the result has the wrong checksum", "new:not the promised content", false},
      {"the check finds the wrong target", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.reporter = RecordingReporter();
    Prepare(2, c.patchResult);
    if (c.corruptTarget) rig_.files.Put(install_ + "\\a.dat", "modded");
    EXPECT_EQ(Run().State(), Failed) << rig_.reporter.log;
    ExpectSteady();
    ASSERT_FALSE(rig_.reporter.progress.empty());
    EXPECT_LT(rig_.reporter.progress.back().done, rig_.reporter.progress.back().total);
    EXPECT_EQ(rig_.reporter.runFailedCalls, 1);
    EXPECT_EQ(rig_.reporter.statuses.back(), "The update did not complete");
    EXPECT_EQ(std::count(rig_.reporter.statuses.begin(), rig_.reporter.statuses.end(),
                         "Copying 1 of 2 files"),
              0);
  }
}

// A check alone fills the bar with the check's reads only.
TEST_F(ProgressTest, ACheckAloneFillsTheBarWithItsReads) {
  Prepare(2);
  EXPECT_EQ(Run(UpdateMode::CheckOnly).State(), Finished) << rig_.reporter.log;
  ExpectSteady();
  // The target, the patch file and both copy sources are read for the check.
  const uint64_t reads = 300'000 + rig_.files.Content("a.patch").size() + 2 * 50'000;
  EXPECT_EQ(rig_.reporter.progress.back().total, reads);
  EXPECT_EQ(rig_.reporter.progress.back().done, reads);
  EXPECT_EQ(rig_.reporter.statuses.back(), "Done");
}

// A long patch says how far the new file has come, in whole MB, once per MB.
TEST(RunProgressTest, ALongPatchCountsItsMegabytes) {
  RecordingReporter reporter;
  ProgressPlan plan;
  ProgressPlan::Action patch;
  patch.kind = ActionKind::Patch;
  patch.target = "data\\world.pak";
  patch.oldSize = 880ull << 20;
  patch.newSize = 900ull << 20;
  patch.bytes = patch.oldSize + 2 * patch.newSize;
  plan.actions.push_back(patch);
  RunProgress progress(reporter);
  progress.BeginCheck(plan, true);
  progress.LayOutActions(plan);
  progress.BeginAction(0);
  EXPECT_EQ(reporter.statuses.back(), "Patching data\\world.pak (0 of 900 MB)");
  for (uint64_t written = 256 << 10; written <= (412ull << 20); written += 256 << 10)
    progress.EngineWritten(written);
  EXPECT_EQ(reporter.statuses.back(), "Patching data\\world.pak (412 of 900 MB)");
  EXPECT_EQ(reporter.statuses.size(), 413u);
  // The engine's part is the old and new sizes; the result's checksum read follows.
  const uint64_t expected = uint64_t(double(patch.oldSize + patch.newSize) * 412 / 900);
  EXPECT_NEAR(double(reporter.progress.back().done), double(expected), double(1 << 20));
  // Told at most every ten-thousandth of the bar, not at each call.
  EXPECT_LE(reporter.progress.size(), 10000u * 412 / 900 / 2);
}

}  // namespace
