// The copy and delete actions: where the file goes, what a failure leaves.
#include "core/CopyAction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DeleteAction.h"
#include "core/InstallFolders.h"
#include "tests/support/TestRig.h"

namespace {

const std::string kInstall = "C:\\Games\\Orlith";
// This is kInstall joined with the default target of the fixture's Copy, "data\music.bank".
// CopyLines puts it in the Dest line, so a test that copies to another target has to spell out its
// own log.
const std::string kDestination = kInstall + "\\data\\music.bank";

// Runs one copy of the fixed source and adds to `failed`, which is not cleared here: a caller that
// makes several copies with one list sees their failures together. A null `crc` is a script action
// without a checksum.
void CopyInto(TestRig& rig, const std::string& install, const char* target,
              std::vector<std::string>& failed, const uint32_t* crc = nullptr) {
  CopyRequest request;
  request.source = "files\\music.bank";
  request.target = target;
  // The flag carries the difference between "no checksum given" and a checksum of 0, because 0 is
  // itself a possible CRC-32.
  request.hasCrc = crc != nullptr;
  request.crc = crc != nullptr ? *crc : 0;
  CopyFileToInstall(rig.environment, install, request, failed);
}

// A failure the system gave a reason for ends its line with that reason.
std::string CopyLines(bool ok, const std::string& reason = "") {
  // Builds the complete log of one copy to kDestination, so comparing with it also proves that no
  // other line, such as "Retrying..." or "Created folder", was logged. An empty reason drops the
  // colon too, giving "Copy failed" alone.
  return "Source: files\\music.bank\r\nDest: " + kDestination + "\r\nCopy " +
         (ok ? "succeeded" : "failed") + (reason.empty() ? "" : ": " + reason) + "\r\n\r\n";
}

class CopyActionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The data folder has to exist beforehand: a copy that must make it logs a "Created folder"
    // line, which CopyLines does not contain.
    rig_.files.AddFolder(kInstall + "\\data");
    rig_.files.Put("files\\music.bank", "new music");
  }
  void Copy(const std::string& install = kInstall, const char* target = "data\\music.bank") {
    CopyInto(rig_, install, target, failed_);
  }

  TestRig rig_;
  // Grows over the copies of one test. The log in rig_ grows likewise, which is why tests with two
  // phases clear it before the second.
  std::vector<std::string> failed_;
};

TEST_F(CopyActionTest, ReplacesTheFileOnlyOnceTheCopyIsComplete) {
  rig_.files.Put(kDestination, "old music");
  Copy();
  EXPECT_EQ(rig_.reporter.log, CopyLines(true));
  EXPECT_EQ(rig_.files.Content(kDestination), "new music");
  // The whole list is compared, so an extra or reordered operation fails the test. The bytes go to
  // a ".copying" file beside the destination, are flushed, and only then take over the name;
  // moving before the flush could leave the final name on bytes not yet on the disk. The 9 is the
  // length of "new music".
  EXPECT_EQ(rig_.files.operations,
            (std::vector<std::string>{"create " + kDestination + ".copying",
                                      "write " + kDestination + ".copying 9",
                                      "flush " + kDestination + ".copying",
                                      "move-over " + kDestination + ".copying -> " + kDestination}));
  EXPECT_TRUE(failed_.empty());
}

// A full disk, a read-only folder, a missing source or folder: the old file
// keeps its bytes, nothing half-written stays, the file is listed, and the
// log says the system's reason.
TEST_F(CopyActionTest, FailedCopyLeavesTheOldFileAndIsListed) {
  // In the full-disk case 4 free bytes cannot hold the 9 bytes of "new music". The flush case
  // names the ".copying" file, since that is the file being flushed, not the destination.
  struct Case {
    const char* name;
    void (*arrange)(MemoryFileSystem&);
    const char* reason;
  } const cases[] = {
      {"full disk", [](MemoryFileSystem& files) { files.freeBytes = 4; },
       "There is not enough space on the disk."},
      {"read-only folder",
       [](MemoryFileSystem& files) { files.readOnlyFolders.insert(kInstall + "\\data"); },
       "Access denied."},
      {"missing source", [](MemoryFileSystem& files) { files.Release("files\\music.bank"); },
       "The system cannot find the file specified."},
      {"flush refused",
       [](MemoryFileSystem& files) { files.flushRefused.insert(kDestination + ".copying"); },
       "The file is being used by another process."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    rig.files.AddFolder(kInstall + "\\data");
    // The missing-source case is made here, by never putting the file, and is picked out by its
    // name; renaming the case in the table means changing this line as well.
    if (std::string(c.name) != "missing source") rig.files.Put("files\\music.bank", "new music");
    rig.files.Put(kDestination, "old music");
    // Runs after the old and new files are in place, so the shortage or refusal meets the copy and
    // not the test's own preparation.
    c.arrange(rig.files);
    std::vector<std::string> failed;
    CopyInto(rig, kInstall, "data\\music.bank", failed);
    const std::string log = rig.reporter.log;
    // Looks at the log from its last "Copy " onwards, which fits all four cases. The flush case is
    // checked by this ending alone; the other three must match the whole log below, which also
    // shows that they were not retried.
    EXPECT_EQ(log.substr(log.rfind("Copy ")), "Copy failed: " + std::string(c.reason) + "\r\n\r\n");
    if (std::string(c.name) != "flush refused") {
      EXPECT_EQ(log, CopyLines(false, c.reason));
    }
    EXPECT_EQ(rig.files.Content(kDestination), "old music");
    EXPECT_FALSE(rig.files.Has(kDestination + ".copying"));
    EXPECT_EQ(failed, std::vector<std::string>{kDestination});
    EXPECT_TRUE(rig.reporter.boxes.empty()) << "the run's end warns, not the copy";
  }
}

// A destination the game holds is replaced once it lets go, with the same
// attempts as a patched file; one never let go keeps its old bytes.
TEST_F(CopyActionTest, HeldDestinationIsRetried) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "freed" : "never freed");
    TestRig rig;
    rig.files.AddFolder(kInstall + "\\data");
    rig.files.Put("files\\music.bank", "new music");
    rig.files.Put(kDestination, "old music");
    rig.files.held.insert(kDestination);
    // `before` is the number of pauses already made, so 2 means the third pause. The file is let
    // go during that pause, and the next attempt finds it free.
    rig.machine.onPause = [&](size_t before) {
      if (freed && before == 2) rig.files.Release(kDestination);
    };
    std::vector<std::string> failed;
    CopyInto(rig, kInstall, "data\\music.bank", failed);
    // When freed, three attempts fail, the third pause releases the file and the fourth attempt
    // succeeds: 3 retries. When never freed, a first attempt and 19 retries make 20 in total, with
    // one pause for each retry.
    const int retries = freed ? 3 : 19;
    std::string retried;
    for (int i = 0; i < retries; ++i) retried += "Retrying...\r\n";
    EXPECT_EQ(rig.reporter.log, "Source: files\\music.bank\r\nDest: " + kDestination + "\r\n" +
                                    retried + (freed ? "Copy succeeded" : "Copy failed: Access denied.") +
                                    "\r\n\r\n");
    EXPECT_EQ(rig.machine.pauses.size(), static_cast<size_t>(retries));
    EXPECT_EQ(rig.files.Content(kDestination), freed ? "new music" : "old music");
    EXPECT_FALSE(rig.files.Has(kDestination + ".copying"));
    EXPECT_EQ(failed.empty(), freed);
  }
}

TEST_F(CopyActionTest, RefusedTargetOrNoInstallFolderCopiesNothing) {
  Copy(kInstall, "..\\elsewhere.bank");
  Copy("", "data\\music.bank");
  EXPECT_EQ(rig_.reporter.log,
            "The target '..\\elsewhere.bank' was refused: it climbs out of its folder with "
            "'..'\r\n\r\n"
            "No install folder was found; 'files\\music.bank' was not copied to "
            "'data\\music.bank'\r\n\r\n");
  // Both entries are the targets as the script wrote them, because neither copy got as far as a
  // full destination path. A copy that fails later is listed by its full path instead.
  EXPECT_EQ(failed_, (std::vector<std::string>{"..\\elsewhere.bank", "data\\music.bank"}));
  // Not even a ".copying" file was created: both refusals come before the file system is changed.
  EXPECT_TRUE(rig_.files.operations.empty());
}

// A release that adds folders: the copy makes each one, outermost first, and
// says so; a file standing where a folder must go fails the copy alone.
TEST_F(CopyActionTest, MakesTheFoldersItsTargetNeeds) {
  Copy(kInstall, "dlc\\maps\\music.bank");
  // Neither folder exists yet. The exact log below fixes the order, dlc before dlc\maps, since the
  // inner one cannot be made until the outer one is there.
  const std::string dlc = kInstall + "\\dlc", maps = dlc + "\\maps";
  const std::string destination = maps + "\\music.bank";
  EXPECT_EQ(rig_.reporter.log, "Source: files\\music.bank\r\nDest: " + destination +
                                   "\r\nCreated folder '" + dlc + "'\r\nCreated folder '" + maps +
                                   "'\r\nCopy succeeded\r\n\r\n");
  EXPECT_EQ(rig_.files.Content(maps + "\\music.bank"), "new music");
  EXPECT_TRUE(failed_.empty());

  rig_.reporter.log.clear();
  // A file now has the name that the target needs for a folder. The log gives this obstacle a line
  // of its own, so the "Copy failed" after it carries no reason.
  rig_.files.Put(kInstall + "\\mods", "a file, not a folder");
  Copy(kInstall, "mods\\music.bank");
  EXPECT_EQ(rig_.reporter.log, "Source: files\\music.bank\r\nDest: " + kInstall +
                                   "\\mods\\music.bank\r\n'" + kInstall +
                                   "\\mods' is a file, not a folder\r\nCopy failed\r\n\r\n");
  EXPECT_EQ(failed_, std::vector<std::string>{kInstall + "\\mods\\music.bank"});
}

// What was written must be what was shipped before it replaces anything.
TEST_F(CopyActionTest, CopyOfAnotherContentThanTheScriptSaysIsNotInstalled) {
  rig_.files.Put(kDestination, "old music");
  const uint32_t wrong = 0x12345678u;
  CopyInto(rig_, kInstall, "data\\music.bank", failed_, &wrong);
  // The computed CRC is left out of both searches; the test fixes the wording around it and the
  // expected value, printed as hexadecimal.
  EXPECT_NE(rig_.reporter.log.find("The copy has a CRC of "), std::string::npos);
  EXPECT_NE(rig_.reporter.log.find(", was expecting 0x12345678\r\nCopy failed\r\n\r\n"),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_EQ(rig_.files.Content(kDestination), "old music");
  EXPECT_FALSE(rig_.files.Has(kDestination + ".copying"));
  EXPECT_EQ(failed_.size(), 1u);

  const uint32_t right = 0xcfb0de83u;  // "new music"
  rig_.reporter.log.clear();
  // The same target is tried again with the matching CRC, so the refused copy must have left
  // nothing behind that blocks a later one. failed_ still holds the first failure here.
  CopyInto(rig_, kInstall, "data\\music.bank", failed_, &right);
  EXPECT_EQ(rig_.reporter.log, CopyLines(true));
  EXPECT_EQ(rig_.files.Content(kDestination), "new music");
}

TEST(InstallFoldersTest, StepsResolveInsideTheInstallFolder) {
  // Traced: "a" is kept, "." adds nothing, "b" is taken back by "..", then "c" and "d" follow,
  // with "/" separating like "\". The last step is the file and gives no folder. The result is a,
  // a\c and a\c\d, and "b" never appears, so it would not be created needlessly.
  EXPECT_EQ(FoldersOf(kInstall, "a\\.\\b\\..\\c/d\\file.txt"),
            (std::vector<std::string>{kInstall + "\\a", kInstall + "\\a\\c",
                                      kInstall + "\\a\\c\\d"}));
  EXPECT_TRUE(FoldersOf(kInstall, "file.txt").empty());
}

TEST(DeleteInstalledTest, DeletesTheFileTheNewVersionNoLongerHas) {
  TestRig rig;
  const std::string old = kInstall + "\\data\\old.pak";
  rig.files.Put(old, "old");
  rig.files.Put(kInstall + "\\held.pak", "held");
  rig.files.held.insert(kInstall + "\\held.pak");
  std::string failed;
  EXPECT_TRUE(DeleteInstalledFile(rig.environment, kInstall, "data\\old.pak", failed));
  // The second delete finds nothing and still returns true: the wanted state is reached, so
  // running an update again does not count this as a failure.
  EXPECT_TRUE(DeleteInstalledFile(rig.environment, kInstall, "data\\old.pak", failed));
  EXPECT_FALSE(DeleteInstalledFile(rig.environment, kInstall, "held.pak", failed));
  // Here `failed` is a single string that the next failure overwrites, unlike the list the copy
  // adds to. It holds the full path for a file that could not be deleted and the script's own text
  // for a refused target.
  EXPECT_EQ(failed, kInstall + "\\held.pak");
  EXPECT_FALSE(DeleteInstalledFile(rig.environment, kInstall, "..\\Orlith.cfg", failed));
  EXPECT_EQ(failed, "..\\Orlith.cfg");

  std::string attempts;
  // Twenty failed attempts with "Retrying..." between them: the first round adds no such line,
  // which gives 19 retries and the 19 pauses checked at the end.
  for (int i = 0; i < 20; ++i)
    attempts += std::string(i ? "Retrying...\r\n" : "") + "DeleteFile '" + kInstall +
                "\\held.pak' failed\r\n";
  EXPECT_EQ(rig.reporter.log,
            "DeleteFile '" + old + "' succeeded\r\n\r\n'" + old + "' was already gone\r\n\r\n" +
                attempts + "\r\nThe target '..\\Orlith.cfg' was refused: it climbs out of its "
                "folder with '..'\r\n\r\n");
  EXPECT_FALSE(rig.files.Has(old));
  EXPECT_EQ(rig.files.Content(kInstall + "\\held.pak"), "held");
  EXPECT_EQ(rig.machine.pauses.size(), 19u);
}

TEST(DeleteActionTest, DeletesInTheGamesApplicationDataFolder) {
  TestRig rig;
  const std::string folder = rig.machine.appData + "\\Ostrell Works\\orlith";
  rig.files.Put(folder + "\\shadercache.bin", "cache");
  // Works out the folder afresh on each call, so clearing appData further down takes effect for
  // the last delete.
  const auto remove = [&](const char* target) {
    DeleteAppDataFile(rig.environment, GameAppDataFolder(rig.machine.appData), target);
  };
  remove("shadercache.bin");
  // A file that is not there is logged as a failed delete in this folder, whereas
  // DeleteInstalledFile reports it as already gone and succeeds.
  remove("gone.bin");
  remove("C:\\Windows\\win.ini");
  rig.machine.appData.clear();
  remove("shadercache.bin");

  EXPECT_FALSE(rig.files.Has(folder + "\\shadercache.bin"));
  EXPECT_EQ(rig.reporter.log,
            "Delete File '" + folder + "\\shadercache.bin' succeeded\r\n\r\n"
            "Delete File '" + folder + "\\gone.bin' failed\r\n\r\n"
            "The target 'C:\\Windows\\win.ini' was refused: it contains ':'\r\n\r\n"
            "The application-data folder could not be found; 'shadercache.bin' was not "
            "deleted\r\n\r\n");
}

}  // namespace
