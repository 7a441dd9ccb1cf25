// A file that stays held after every attempt: the log and the box name the
// programs that hold it, as the system names them, and say no more than
// today's message when it names none.
#include "core/Holders.h"
#include "core/Localiser.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "core/CopyAction.h"
#include "core/DeleteAction.h"
#include "core/PatchAction.h"
#include "tests/support/ScriptedEngine.h"
#include "tests/support/TestRig.h"

namespace {

const std::string kInstall = "C:\\Games\\Orlith";
const std::string kTarget = kInstall + "\\data\\world.pak";
const FileHolder kLauncher{"Orlith Launcher", "launcher.exe", 4242};
const FileHolder kScanner{"Vigil Antivirus", "vigil.exe", 77};
const std::string kByLauncher = "Orlith Launcher (launcher.exe, process 4242)";

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(HoldersTest, NamesEachHolderAsTheSystemDoes) {
  struct Case {
    const char* name;
    std::vector<FileHolder> holders;
    std::string shown;
  } const cases[] = {
      {"none known", {}, ""},
      {"one", {kLauncher}, kByLauncher},
      {"several", {kLauncher, kScanner},
       kByLauncher + ", Vigil Antivirus (vigil.exe, process 77)"},
      {"no program file", {{"Orlith Launcher", "", 9}}, "Orlith Launcher (process 9)"},
      {"no name", {{"", "launcher.exe", 9}}, "launcher.exe (process 9)"},
      {"nothing but the process", {{"", "", 9}}, "process 9"},
      {"more than a box lists",
       std::vector<FileHolder>(7, FileHolder{"a", "a.exe", 1}),
       "a (a.exe, process 1), a (a.exe, process 1), a (a.exe, process 1), a (a.exe, process 1), "
       "a (a.exe, process 1) and 2 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    machine.holders[kTarget] = c.holders;
    EXPECT_EQ(HoldersOf(machine, kTarget), c.shown);
    EXPECT_EQ(InUseBy(machine, kTarget), c.shown.empty() ? "" : "'" + kTarget + "' is in use by " + c.shown);
  }
}

// Another program picks its own title: it must not be able to end the line,
// write one that looks like the updater's, reverse the text or fill the box.
TEST(HoldersTest, AHostileNameIsShownHarmlessAndShort) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } const cases[] = {
      {"line breaks", "Game\r\nDone!\r\n", "Game\\x0D\\x0ADone!\\x0D\\x0A"},
      {"bell, escape and delete", "a\x07\x1b[2J\x7f", "a\\x07\\x1B[2J\\x7F"},
      {"a C1 control", "a\xc2\x85z", "a\\x85z"},
      {"reversed text", "exe.\xe2\x80\xaeOrlith", "exe.\\u202EOrlith"},
      {"an invisible mark", "Orl\xe2\x80\x8bith", "Orl\\u200Bith"},
      {"malformed bytes", "Orlith\xff\xc3", "Orlith\\xFF\\xC3"},
      {"letters of other scripts", "\xc3\x89" "diteur \xe6\x9b\xb4\xe6\x96\xb0",
       "\xc3\x89" "diteur \xe6\x9b\xb4\xe6\x96\xb0"},
      {"too long", std::string(300, 'x'), std::string(64, 'x') + "..."},
      // Cut between characters, never inside one.
      {"too long in another script", std::string(63, 'x') + "\xc3\xa9\xc3\xa9",
       std::string(63, 'x') + "\xc3\xa9..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownForeignText(c.text, 64), c.shown);
    FakeMachine machine;
    machine.holders[kTarget] = {{c.text, c.text, 1}};
    EXPECT_EQ(HoldersOf(machine, kTarget), c.shown + " (" + c.shown + ", process 1)");
  }
}

class HeldFileTest : public testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<TestRig>();
    rig_->files.AddFolder(kInstall + "\\data");
    rig_->files.Put("world.patch", ScriptedEngine::PatchFile("new:world 1.1"));
    rig_->files.Put(kTarget, "world 1.0");
    rig_->files.Put("files\\music.bank", "new music");
  }
  bool Patch() {
    PatchRequest request;
    request.target = "data\\world.pak";
    request.versions = {{Crc("world 1.0"), "world.patch"}};
    request.newCrc = Crc("world 1.1");
    request.fullFile = nullptr;
    return ApplyPatch(rig_->environment, kInstall, request);
  }
  // The log from the last attempt's line on.
  std::string AfterAttempts(const std::string& lastAttempt) const {
    const size_t at = rig_->reporter.log.rfind(lastAttempt);
    return at == std::string::npos ? rig_->reporter.log
                                   : rig_->reporter.log.substr(at + lastAttempt.size());
  }

  std::unique_ptr<TestRig> rig_;
};

// The patch's replacement, its rename and an install-folder delete and copy:
// each says who holds the file after its last attempt, in the log and in the
// box; with nobody named, the log and box are today's.
TEST_F(HeldFileTest, EveryWayOfChangingAFileNamesWhoHoldsIt) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "holder named" : "nobody named");
    const std::string line = "'" + kTarget + "' is in use by " + kByLauncher;

    SetUp();
    if (named) rig_->machine.holders[kTarget] = {kLauncher};

    // The target never let go of: the patch's box.
    rig_->files.held.insert(kTarget);
    EXPECT_FALSE(Patch());
    EXPECT_EQ(AfterAttempts("MoveFile to '" + kTarget + "' failed\r\n"),
              (named ? line + "\r\n" : "") + "\r\n");
    ASSERT_EQ(rig_->reporter.boxes.size(), 1u);
    EXPECT_EQ(rig_->reporter.boxes[0].text,
              named ? Localiser::English(Message::FileInUse,
                                         {{"file", kTarget}, {"program", kByLauncher}})
                    : Localiser::English(Message::FileNotReplaced, {{"file", kTarget}}));
    EXPECT_EQ(rig_->files.Content(kTarget), "world 1.0");

    // The same file as an install-folder delete and as a copy's destination:
    // the run's closing box lists it with its holder.
    rig_->reporter.log.clear();
    std::string failed;
    EXPECT_FALSE(DeleteInstalledFile(rig_->environment, kInstall, "data\\world.pak", failed));
    EXPECT_EQ(AfterAttempts("DeleteFile '" + kTarget + "' failed\r\n"),
              (named ? line + "\r\n" : "") + "\r\n");
    EXPECT_EQ(failed, kTarget + (named ? "\n  " + line : ""));

    rig_->reporter.log.clear();
    std::vector<std::string> failedCopies;
    CopyRequest copy;
    copy.source = "files\\music.bank";
    copy.target = "data\\world.pak";
    CopyFileToInstall(rig_->environment, kInstall, copy, failedCopies);
    EXPECT_EQ(AfterAttempts("Retrying...\r\n"),
              (named ? line + "\r\n" : "") + "Copy failed: Access denied.\r\n\r\n");
    EXPECT_EQ(failedCopies, std::vector<std::string>{kTarget + (named ? "\n  " + line : "")});
    EXPECT_EQ(rig_->files.Content(kTarget), "world 1.0");
  }
}

// The new content that a reader keeps from the disk, and the rename over the
// old file: the holder named is the one of the file that is held.
TEST_F(HeldFileTest, TheHeldOneOfTwoFilesIsNamed) {
  const std::string temporary = kTarget + ".patched";
  rig_->machine.holders[temporary] = {kScanner};
  rig_->files.flushRefused.insert(temporary);
  EXPECT_FALSE(Patch());
  const std::string line = "'" + temporary + "' is in use by Vigil Antivirus (vigil.exe, process 77)";
  EXPECT_EQ(AfterAttempts("Flush '" + temporary + "' failed\r\n"),
            line + "\r\n'" + temporary + "' could not be written to the disk\r\n\r\n");
  ASSERT_EQ(rig_->reporter.boxes.size(), 1u);
  const std::string box = Localiser::English(
      Message::FileInUse,
      {{"file", temporary}, {"program", "Vigil Antivirus (vigil.exe, process 77)"}});
  EXPECT_EQ(rig_->reporter.boxes[0].text, box);
  // Meanwhile the status line says which file waits, for whom and how long.
  const std::vector<std::string>& statuses = rig_->reporter.statuses;
  ASSERT_EQ(statuses.size(), 19u);
  EXPECT_EQ(statuses.front(), "'" + temporary +
                                  "' is in use by Vigil Antivirus (vigil.exe, process 77): trying "
                                  "again for 19 s");
  EXPECT_EQ(statuses.back(), "'" + temporary +
                                 "' is in use by Vigil Antivirus (vigil.exe, process 77): trying "
                                 "again for 1 s");
  // Asked about the file the flush opens, and nothing else: once for the
  // status line, once after the last attempt.
  EXPECT_EQ(rig_->machine.holderQueries, (std::vector<std::string>{temporary, temporary}));

  // Held only once it is on the disk: the rename's box names it too.
  rig_->reporter.boxes.clear();
  rig_->machine.holderQueries.clear();
  rig_->files.flushRefused.clear();
  rig_->files.Release(temporary);
  rig_->files.Put(kTarget, "world 1.0");
  rig_->files.beforeChange = [&](const std::string& change) {
    if (change == "flush " + temporary) rig_->files.held.insert(temporary);
  };
  EXPECT_FALSE(Patch());
  ASSERT_EQ(rig_->reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_->reporter.boxes[0].text, box);
  EXPECT_EQ(rig_->files.Content(kTarget), "world 1.0");
  EXPECT_EQ(rig_->machine.holderQueries,
            (std::vector<std::string>{temporary, temporary, kTarget}));
}

}  // namespace
