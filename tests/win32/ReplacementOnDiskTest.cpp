// The patch action's replacement on real files, held and freed by real
// holders at chosen pauses: what Windows does with a file another program
// holds (with or without delete sharing) is what the retries are for.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Installation.h"
#include "core/FileContent.h"
#include "core/PatchAction.h"
#include "patch/Differ.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/RecordingReporter.h"
#include "tests/win32/WindowTesting.h"
#include "win32/Handles.h"
#include "win32/Win32FileSystem.h"

namespace {

using tarn_e2e::ReadFile;
using tarn_e2e::WriteFile;

std::string Version(const char* tag, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 7));
  bytes.replace(size / 2, 0, tag);
  return bytes;
}

// Opened without delete sharing by default: neither deleting nor renaming the
// file works while it is held.
HANDLE Hold(const std::string& path, DWORD share = FILE_SHARE_READ) {
  return CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A holder that allows deletion (as some scanners and indexers do) lets a
// plain DeleteFile "succeed" while the file stays until the holder lets go:
// the replacement must treat it like any other holder.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class PatchReplacementTest : public testing::Test {
 protected:
  void SetUp() override {
    install_ = MakeTempFolder("patch");
    target_ = install_ + "\\game.dat";
    temporary_ = target_ + ".patched";
    oldContent_ = Version("1.0", 20000);
    newContent_ = Version("1.1 with more", 21000);
    WriteFile(target_, oldContent_);

    const auto* oldBytes = reinterpret_cast<const unsigned char*>(oldContent_.data());
    const auto* newBytes = reinterpret_cast<const unsigned char*>(newContent_.data());
    std::vector<unsigned char> patch;
    ASSERT_TRUE(patchwriter::AssemblePatch(
        patchwriter::ComputeDifference(oldBytes, oldContent_.size(), newBytes, newContent_.size()),
        9, patch));
    patchFile_ = install_ + "\\game.patch";
    WriteFile(patchFile_, std::string(patch.begin(), patch.end()));
    WriteFile(install_ + "\\new.ref", newContent_);
    oldCrc_ = FileCrc32(files_, target_);
    newCrc_ = FileCrc32(files_, install_ + "\\new.ref");
  }
  void TearDown() override { held_.Reset(); }

  bool Patch() {
    PatchRequest request;
    request.target = "game.dat";
    request.versions = {{oldCrc_, patchFile_.c_str()}};
    request.newCrc = newCrc_;
    return ApplyPatch(UpdateEnvironment{files_, reporter_, machine_, engine_}, install_, request);
  }

  // The log from the first deletion attempt on.
  std::string ReplacementLog() {
    const std::string& log = reporter_.log;
    const size_t start = log.find("DeleteFile");
    return start == std::string::npos ? "" : log.substr(start);
  }
  std::string DeleteLine(bool ok) {
    return "DeleteFile '" + target_ + "' " + (ok ? "succeeded" : "failed") + "\r\n";
  }
  std::string MoveLine(bool ok) {
    return "MoveFile to '" + target_ + "' " + (ok ? "succeeded" : "failed") + "\r\n";
  }

  Win32FileSystem files_;
  RecordingReporter reporter_;
  FakeMachine machine_;
  FileEngine engine_;
  UniqueHandle held_;
  std::string install_, target_, temporary_, patchFile_, oldContent_, newContent_;
  uint32_t oldCrc_ = 0, newCrc_ = 0;
};

class TargetHolderTest : public PatchReplacementTest,
                         public testing::WithParamInterface<DWORD> {};

INSTANTIATE_TEST_SUITE_P(Sharing, TargetHolderTest, testing::Values(FILE_SHARE_READ, kShareAll),
                         [](const testing::TestParamInfo<DWORD>& info) {
                           return info.param == kShareAll ? "DeleteSharing" : "NoDeleteSharing";
                         });

TEST_P(TargetHolderTest, TargetFreedAfterTwoAttemptsIsReplacedAtTheThird) {
  held_.Reset(Hold(target_, GetParam()));
  ASSERT_TRUE(held_.Valid());
  machine_.onPause = [&](size_t before) {
    if (before == 1) held_.Reset();
  };

  EXPECT_TRUE(Patch());

  EXPECT_EQ(ReplacementLog(), DeleteLine(false) + "Retrying...\r\n" + DeleteLine(false) +
                                  "Retrying...\r\n" + DeleteLine(true) + MoveLine(true) + "\r\n");
  EXPECT_EQ(machine_.pauses, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_TRUE(reporter_.boxes.empty());
  EXPECT_EQ(ReadFile(target_), newContent_);
  EXPECT_EQ(GetFileAttributesA(temporary_.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_P(TargetHolderTest, TargetThatNeverFreesKeepsItsContentAndTheConfirmedNewFile) {
  held_.Reset(Hold(target_, GetParam()));
  ASSERT_TRUE(held_.Valid());

  EXPECT_FALSE(Patch());

  EXPECT_EQ(machine_.pauses, std::vector<uint32_t>(19, 1000));
  ASSERT_EQ(reporter_.boxes.size(), 1u);
  EXPECT_EQ(reporter_.boxes[0].caption, "Error Replacing File");
  EXPECT_EQ(reporter_.boxes[0].text, "Error replacing file '" + target_ + "'");
  EXPECT_EQ(reporter_.boxes[0].icon, BoxIcon::Error);
  held_.Reset();
  // Still there once the holder has let go: nothing was left marked for deletion.
  EXPECT_EQ(ReadFile(target_), oldContent_);
  EXPECT_EQ(ReadFile(temporary_), newContent_);
  EXPECT_EQ(reporter_.log.substr(reporter_.log.size() - 4), "\r\n\r\n")
      << "the report ends with an empty line";
}

// Once the old file is gone, the new content must still reach the target's
// name: a failed rename is retried, never reported as success.
TEST_F(PatchReplacementTest, RenameThatFailsAfterTheDeletionIsRetried) {
  held_.Reset(Hold(target_));
  ASSERT_TRUE(held_.Valid());
  machine_.onPause = [&](size_t before) {
    if (before == 0) held_.Reset(Hold(temporary_));  // target free, new file held
    if (before == 2) held_.Reset();
  };

  EXPECT_TRUE(Patch());

  EXPECT_EQ(ReplacementLog(), DeleteLine(false) + "Retrying...\r\n" + DeleteLine(true) +
                                  MoveLine(false) + "Retrying...\r\n" + MoveLine(false) +
                                  "Retrying...\r\n" + MoveLine(true) + "\r\n");
  EXPECT_TRUE(reporter_.boxes.empty());
  EXPECT_EQ(ReadFile(target_), newContent_);
}

TEST_F(PatchReplacementTest, RenameThatNeverSucceedsFailsTheActionAndSaysWhereTheFileIs) {
  held_.Reset(Hold(target_));
  ASSERT_TRUE(held_.Valid());
  machine_.onPause = [&](size_t before) {
    if (before == 0) held_.Reset(Hold(temporary_));
  };

  EXPECT_FALSE(Patch());

  ASSERT_EQ(reporter_.boxes.size(), 1u);
  EXPECT_EQ(reporter_.boxes[0].caption, "Error Replacing File");
  EXPECT_NE(reporter_.boxes[0].text.find("'" + target_ + "'"), std::string::npos);
  EXPECT_NE(reporter_.boxes[0].text.find("'" + temporary_ + "'"), std::string::npos);
  held_.Reset();
  EXPECT_EQ(ReadFile(temporary_), newContent_) << "the only copy of the new content survives";
}

}  // namespace
