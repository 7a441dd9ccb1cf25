// The patch action's replacement on real files, held and freed by real
// holders at chosen pauses: what Windows does with a file another program
// holds (with or without delete sharing) is what the retries are for. The
// run keeps the old file as a second name in the undo folder before the
// rename over it, and a failed run puts it back.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Installation.h"
#include "core/FileContent.h"
#include "core/Localiser.h"
#include "core/PatchAction.h"
#include "core/Rollback.h"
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
        patchwriter::ComputeDifference(oldBytes, oldContent_.size(), newBytes, newContent_.size(),
                                       patchwriter::PatchFormat::kBsdiff40),
        9, patch));
    patchFile_ = install_ + "\\game.patch";
    WriteFile(patchFile_, std::string(patch.begin(), patch.end()));
    WriteFile(install_ + "\\new.ref", newContent_);
    oldCrc_ = FileCrc32(files_, target_);
    newCrc_ = FileCrc32(files_, install_ + "\\new.ref");
    rollback_ = std::make_unique<Rollback>(plain_, install_);
    environment_.rollback = rollback_.get();
  }
  void TearDown() override { held_.Reset(); }

  bool Patch() {
    PatchRequest request;
    request.target = "game.dat";
    request.versions = {{oldCrc_, patchFile_.c_str()}};
    request.newCrc = newCrc_;
    return ApplyPatch(environment_, install_, request);
  }
  // What a failed run does at its end.
  void PutBack() {
    EXPECT_TRUE(rollback_->PutBack().empty()) << reporter_.log;
    EXPECT_EQ(ReadFile(target_), oldContent_);
    EXPECT_EQ(GetFileAttributesA(temporary_.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  bool UndoFolderGone() {
    return GetFileAttributesA((install_ + "\\TARNUNDO").c_str()) == INVALID_FILE_ATTRIBUTES;
  }

  // The log from the first attempt to keep the old file on.
  std::string ReplacementLog() {
    const std::string& log = reporter_.log;
    const size_t start = log.find("Keep '");
    return start == std::string::npos ? "" : log.substr(start);
  }
  std::string KeepLine(bool ok) {
    return "Keep '" + target_ + "' as '" + install_ + "\\TARNUNDO\\1.old' " +
           (ok ? "succeeded" : "failed") + "\r\n";
  }
  std::string MoveLine(bool ok) {
    return "MoveFile to '" + target_ + "' " + (ok ? "succeeded" : "failed") + "\r\n";
  }
  static std::string Retried(const std::string& failed, int failures, const std::string& ok) {
    std::string lines;
    for (int i = 0; i < failures; ++i) lines += failed + "Retrying...\r\n";
    return lines + ok;
  }

  Win32FileSystem files_;
  RecordingReporter reporter_;
  FakeMachine machine_;
  FileEngine engine_;
  UniqueHandle held_;
  std::string install_, target_, temporary_, patchFile_, oldContent_, newContent_;
  uint32_t oldCrc_ = 0, newCrc_ = 0;
  UpdateEnvironment plain_{files_, reporter_, machine_, engine_};
  // Made once the install folder is known.
  std::unique_ptr<Rollback> rollback_;
  UpdateEnvironment environment_{files_, reporter_, machine_, engine_};
};

class TargetHolderTest : public PatchReplacementTest,
                         public testing::WithParamInterface<DWORD> {};

INSTANTIATE_TEST_SUITE_P(Sharing, TargetHolderTest, testing::Values(FILE_SHARE_READ, kShareAll),
                         [](const testing::TestParamInfo<DWORD>& info) {
                           return info.param == kShareAll ? "DeleteSharing" : "NoDeleteSharing";
                         });

// A holder without delete sharing keeps the old file from its second name;
// one with it lets the second name be made and holds up the rename over the
// target instead (under Wine; Windows 10's POSIX renames would let it pass).
TEST_P(TargetHolderTest, TargetFreedAfterTwoAttemptsIsReplacedAtTheThird) {
  held_.Reset(Hold(target_, GetParam()));
  ASSERT_TRUE(held_.Valid());
  machine_.onPause = [&](size_t before) {
    if (before == 1) held_.Reset();
  };

  EXPECT_TRUE(Patch());

  if (GetParam() == kShareAll) {
    const std::string log = ReplacementLog();
    const int failures = log.find(MoveLine(false)) == std::string::npos ? 0 : 2;
    EXPECT_EQ(log, KeepLine(true) + Retried(MoveLine(false), failures, MoveLine(true)) + "\r\n");
  } else {
    EXPECT_EQ(ReplacementLog(),
              Retried(KeepLine(false), 2, KeepLine(true)) + MoveLine(true) + "\r\n");
    EXPECT_EQ(machine_.pauses, (std::vector<uint32_t>{1000, 1000}));
  }
  EXPECT_TRUE(reporter_.boxes.empty());
  EXPECT_EQ(ReadFile(target_), newContent_);
  EXPECT_EQ(ReadFile(install_ + "\\TARNUNDO\\1.old"), oldContent_) << "kept until the run ends";
  EXPECT_EQ(GetFileAttributesA(temporary_.c_str()), INVALID_FILE_ATTRIBUTES);
  rollback_->Finish();
  EXPECT_EQ(GetFileAttributesA((install_ + "\\TARNUNDO").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_P(TargetHolderTest, TargetThatNeverFreesKeepsItsContent) {
  held_.Reset(Hold(target_, GetParam()));
  ASSERT_TRUE(held_.Valid());

  EXPECT_FALSE(Patch());

  EXPECT_EQ(machine_.pauses, std::vector<uint32_t>(19, 1000));
  ASSERT_EQ(reporter_.boxes.size(), 1u);
  EXPECT_EQ(reporter_.boxes[0].caption, "Error Replacing File");
  EXPECT_EQ(reporter_.boxes[0].text,
            Localiser::English(Message::FileNotReplaced, {{"file", target_}}));
  EXPECT_EQ(reporter_.boxes[0].icon, BoxIcon::Error);
  EXPECT_EQ(reporter_.log.substr(reporter_.log.size() - 4), "\r\n\r\n")
      << "the report ends with an empty line";
  // Put back while still held, and still old once the holder has let go:
  // nothing was left marked for deletion. (Under Wine the old file's second
  // name, deleted while this same process holds the file with delete
  // sharing, stays until the holder closes it, and the emptied undo folder
  // until the next run.)
  PutBack();
  held_.Reset();
  EXPECT_EQ(ReadFile(target_), oldContent_);
  if (GetParam() != kShareAll) {
    EXPECT_TRUE(UndoFolderGone());
  }
}

// The new content held once it is on the disk: the rename over the target is
// retried, and the target holds its old version meanwhile.
TEST_F(PatchReplacementTest, RenameOverTheTargetIsRetried) {
  held_.Reset(Hold(target_));
  ASSERT_TRUE(held_.Valid());
  machine_.onPause = [&](size_t before) {
    if (before == 0) held_.Reset(Hold(temporary_));  // target free, new file held
    if (before == 2) held_.Reset();
  };

  EXPECT_TRUE(Patch());

  EXPECT_EQ(ReplacementLog(), Retried(KeepLine(false), 1, KeepLine(true)) +
                                  Retried(MoveLine(false), 2, MoveLine(true)) + "\r\n");
  EXPECT_TRUE(reporter_.boxes.empty());
  EXPECT_EQ(ReadFile(target_), newContent_);
}

TEST_F(PatchReplacementTest, RenameThatNeverSucceedsFailsTheActionAndIsPutBack) {
  held_.Reset(Hold(target_));
  ASSERT_TRUE(held_.Valid());
  machine_.onPause = [&](size_t before) {
    if (before == 0) held_.Reset(Hold(temporary_));
  };

  EXPECT_FALSE(Patch());

  ASSERT_EQ(reporter_.boxes.size(), 1u);
  EXPECT_EQ(reporter_.boxes[0].caption, "Error Replacing File");
  EXPECT_EQ(reporter_.boxes[0].text,
            Localiser::English(Message::FileNotReplaced, {{"file", target_}}));
  EXPECT_EQ(ReadFile(target_), oldContent_) << "the target changed before the rename";
  held_.Reset();
  PutBack();
  EXPECT_TRUE(UndoFolderGone());
}

}  // namespace
