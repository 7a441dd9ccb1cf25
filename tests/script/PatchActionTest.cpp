// The replacement step of the patch action, with the pauses between attempts
// taken over by the test so that files can be freed or held at chosen moments.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Handles.h"
#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "script/FileCrc32.h"
#include "tests/app/AppTesting.h"
#include "patch/Differ.h"

namespace {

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
    g_progressWindow.Create();
    install_ = MakeTempFolder("patch");
    g_updater.installPath = install_;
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
    oldCrc_ = FileCrc32(target_.c_str());
    newCrc_ = FileCrc32((install_ + "\\new.ref").c_str());
  }
  void TearDown() override {
    held_.Reset();
    DestroyWindow(g_progressWindow.Handle());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  bool Patch() { return g_updater.ApplyPatch("game.dat", patchFile_.c_str(), oldCrc_, newCrc_); }

  // The log from the first deletion attempt on.
  std::string ReplacementLog() {
    const std::string log = LogText();
    const size_t start = log.find("DeleteFile");
    return start == std::string::npos ? "" : log.substr(start);
  }
  std::string DeleteLine(bool ok) {
    return "DeleteFile '" + target_ + "' " + (ok ? "succeeded" : "failed") + "\r\n";
  }
  std::string MoveLine(bool ok) {
    return "MoveFile to '" + target_ + "' " + (ok ? "succeeded" : "failed") + "\r\n";
  }

  SeamRecorder seam_;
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
  seam_.onSleep = [&](size_t before) {
    if (before == 1) held_.Reset();
  };

  EXPECT_TRUE(Patch());

  EXPECT_EQ(ReplacementLog(), DeleteLine(false) + "Retrying...\r\n" + DeleteLine(false) +
                                  "Retrying...\r\n" + DeleteLine(true) + MoveLine(true) + "\r\n");
  EXPECT_EQ(seam_.sleeps, (std::vector<DWORD>{1000, 1000}));
  EXPECT_TRUE(seam_.boxes.empty());
  EXPECT_EQ(ReadFile(target_), newContent_);
  EXPECT_EQ(GetFileAttributesA(temporary_.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_P(TargetHolderTest, TargetThatNeverFreesKeepsItsContentAndTheConfirmedNewFile) {
  held_.Reset(Hold(target_, GetParam()));
  ASSERT_TRUE(held_.Valid());

  EXPECT_FALSE(Patch());

  EXPECT_EQ(seam_.sleeps, std::vector<DWORD>(19, 1000));
  ASSERT_EQ(seam_.boxes.size(), 1u);
  EXPECT_EQ(seam_.boxes[0].caption, "Error Replacing File");
  EXPECT_EQ(seam_.boxes[0].text, "Error replacing file '" + target_ + "'");
  EXPECT_EQ(seam_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  held_.Reset();
  // Still there once the holder has let go: nothing was left marked for deletion.
  EXPECT_EQ(ReadFile(target_), oldContent_);
  EXPECT_EQ(ReadFile(temporary_), newContent_);
  EXPECT_EQ(LogText().substr(LogText().size() - 4), "\r\n\r\n") << "the report ends with an empty line";
}

// Once the old file is gone, the new content must still reach the target's
// name: a failed rename is retried, never reported as success.
TEST_F(PatchReplacementTest, RenameThatFailsAfterTheDeletionIsRetried) {
  held_.Reset(Hold(target_));
  ASSERT_TRUE(held_.Valid());
  seam_.onSleep = [&](size_t before) {
    if (before == 0) held_.Reset(Hold(temporary_));  // target free, new file held
    if (before == 2) held_.Reset();
  };

  EXPECT_TRUE(Patch());

  EXPECT_EQ(ReplacementLog(), DeleteLine(false) + "Retrying...\r\n" + DeleteLine(true) +
                                  MoveLine(false) + "Retrying...\r\n" + MoveLine(false) +
                                  "Retrying...\r\n" + MoveLine(true) + "\r\n");
  EXPECT_TRUE(seam_.boxes.empty());
  EXPECT_EQ(ReadFile(target_), newContent_);
}

TEST_F(PatchReplacementTest, RenameThatNeverSucceedsFailsTheActionAndSaysWhereTheFileIs) {
  held_.Reset(Hold(target_));
  ASSERT_TRUE(held_.Valid());
  seam_.onSleep = [&](size_t before) {
    if (before == 0) held_.Reset(Hold(temporary_));
  };

  EXPECT_FALSE(Patch());

  ASSERT_EQ(seam_.boxes.size(), 1u);
  EXPECT_EQ(seam_.boxes[0].caption, "Error Replacing File");
  EXPECT_NE(seam_.boxes[0].text.find("'" + target_ + "'"), std::string::npos);
  EXPECT_NE(seam_.boxes[0].text.find("'" + temporary_ + "'"), std::string::npos);
  held_.Reset();
  EXPECT_EQ(ReadFile(temporary_), newContent_) << "the only copy of the new content survives";
}

}  // namespace
