// A run that fails after its first change, or is killed at any change (its
// memory file system copied at that moment and run again), leaves every game
// file old or new, and nothing of its own behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>

#include "core/Rollback.h"
#include "core/RunJournal.h"
#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/TestRig.h"

namespace {

const std::string kInstall = "C:\\Games\\Orlith";
const std::string kUndo = kInstall + "\\TARNUNDO";

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

// Three patches, a copy over a file, a copy into a new folder and an
// install delete: each kind of change a run makes.
struct Release {
  std::map<std::string, std::string> oldFiles = {
      {"a.dat", "a 1.0"}, {"b.dat", "b 1.0"}, {"c.dat", "c 1.0"},
      {"over.txt", "over 1.0"}, {"gone.dat", "gone 1.0"}};
  std::map<std::string, std::string> newFiles = {
      {"a.dat", "a 1.1"}, {"b.dat", "b 1.1"}, {"c.dat", "c 1.1"},
      {"over.txt", "over 1.1"}, {"maps\\new\\m.dat", "map 1"}};

  void Install(MemoryFileSystem& files) const {
    for (const auto& file : oldFiles) files.Put(kInstall + "\\" + file.first, file.second);
    files.AddFolder(kInstall);
    files.Put("Loc.xml", "<loctab/>");
    files.Put("over.txt", "over 1.1");
    files.Put("m.dat", "map 1");
    std::string script = "<UpdaterScript>";
    for (const char* name : {"a", "b", "c"}) {
      const std::string target = std::string(name) + ".dat";
      files.Put(std::string(name) + ".patch",
                ScriptedEngine::PatchFile("new:" + newFiles.at(target)));
      script += "<action type=\"patch\" target=\"" + target + "\" patchFile=\"" + name +
                ".patch\" oldCrc=\"" + Hex(Crc(oldFiles.at(target))) + "\" newCrc=\"" +
                Hex(Crc(newFiles.at(target))) + "\"/>";
    }
    script +=
        "<action type=\"copy\" source=\"over.txt\" target=\"over.txt\"/>"
        "<action type=\"copy\" source=\"m.dat\" target=\"maps\\new\\m.dat\"/>"
        "<action type=\"delete\" folder=\"install\" target=\"gone.dat\"/>"
        "</UpdaterScript>";
    files.Put("UpdaterScript.xml", script);
  }
};

bool RunUpdate(TestRig& rig) {
  Updater updater(rig.environment);
  updater.Load();
  for (int step = 0; step < 1000 && !updater.RunIsOver(); ++step) updater.Step();
  return updater.State() == Finished;
}

// The install folder's files, as they are now.
std::map<std::string, std::string> Installed(const MemoryFileSystem& files) {
  std::map<std::string, std::string> found;
  const std::string prefix = kInstall + "\\";
  for (const std::string& path : files.Paths())
    if (path.compare(0, prefix.size(), prefix) == 0) found[path.substr(prefix.size())] = files.Content(path);
  return found;
}

class RollbackTest : public testing::Test {
 protected:
  void SetUp() override {
    release_.Install(rig_.files);
    rig_.machine.installPath = kInstall;
  }
  void ExpectAllOld() {
    EXPECT_EQ(Installed(rig_.files), release_.oldFiles) << rig_.reporter.log;
    EXPECT_EQ(rig_.files.Kind(kInstall + "\\maps"), PathKind::Missing) << "the new folders go";
    EXPECT_EQ(rig_.files.Kind(kUndo), PathKind::Missing) << "nothing of the run is left";
  }
  void ExpectAllNew() {
    EXPECT_EQ(Installed(rig_.files), release_.newFiles) << rig_.reporter.log;
    EXPECT_EQ(rig_.files.Kind(kUndo), PathKind::Missing);
  }

  Release release_;
  TestRig rig_;
};

TEST_F(RollbackTest, ASuccessfulRunLeavesNoBackupAndNoJournal) {
  EXPECT_TRUE(RunUpdate(rig_));
  ExpectAllNew();
  EXPECT_NE(rig_.reporter.log.find("Keep '" + kInstall + "\\a.dat' as '" + kUndo +
                                   "\\1.old' succeeded\r\nMoveFile to '" + kInstall +
                                   "\\a.dat' succeeded\r\n"),
            std::string::npos)
      << rig_.reporter.log;
}

// A late failure in each kind of step: everything old again, and the box says so.
TEST_F(RollbackTest, ALateFailureAtEachStepPutsEveryFileBack) {
  struct Fault {
    const char* name;
    std::function<void(TestRig&)> arrange;
  };
  const Fault faults[] = {
      {"the third target held past every attempt",
       [](TestRig& rig) { rig.files.held.insert(kInstall + "\\c.dat"); }},
      {"the third patch failing part-way",
       [](TestRig& rig) { rig.files.Put("c.patch", ScriptedEngine::PatchFile("fail:disk")); }},
      {"the rename over the third target refused",
       [](TestRig& rig) {
         rig.files.beforeChange = [&rig](const std::string& change) {
           if (change == "flush " + kInstall + "\\c.dat.patched")
             rig.files.held.insert(kInstall + "\\c.dat.patched");
         };
       }},
      {"the disk filled by another program before the third patch",
       [](TestRig& rig) {
         rig.files.beforeChange = [&rig](const std::string& change) {
           if (change == "create " + kInstall + "\\c.dat.partial") rig.files.freeBytes = 2;
         };
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    rig_.~TestRig();
    new (&rig_) TestRig();
    SetUp();
    // The copies and delete come after the patches: put them first to see them undone too.
    std::string script = rig_.files.Content("UpdaterScript.xml");
    const size_t copies = script.find("<action type=\"copy\"");
    const size_t end = script.find("</UpdaterScript>");
    script = "<UpdaterScript>" + script.substr(copies, end - copies) +
             script.substr(15, copies - 15) + "</UpdaterScript>";
    rig_.files.Put("UpdaterScript.xml", script);
    fault.arrange(rig_);
    EXPECT_FALSE(RunUpdate(rig_));
    rig_.files.beforeChange = nullptr;
    for (const std::string& path : std::set<std::string>(rig_.files.held)) rig_.files.Release(path);
    ExpectAllOld();
    ASSERT_FALSE(rig_.reporter.boxes.empty());
    EXPECT_EQ(rig_.reporter.boxes.back().text,
              "The update failed, so every file it changed was put back as it was.");
    EXPECT_NE(rig_.reporter.log.find("Every file was put back as it was\r\n"), std::string::npos);
  }
}

// The journal cannot be written: nothing is changed at all.
TEST_F(RollbackTest, AJournalThatCannotBeWrittenStopsTheRunBeforeAnyChange) {
  rig_.files.writtenFlushRefused.insert(kUndo + "\\journal");
  EXPECT_FALSE(RunUpdate(rig_));
  EXPECT_EQ(Installed(rig_.files), release_.oldFiles);
  EXPECT_NE(rig_.reporter.log.find("The journal '" + kUndo + "\\journal' could not be written"),
            std::string::npos)
      << rig_.reporter.log;
}

// A restore that fails names the file, keeps the journal, and the next run
// puts it back before it updates.
TEST_F(RollbackTest, AFailedRestoreIsNamedAndFinishedByTheNextRun) {
  rig_.files.Put("c.patch", ScriptedEngine::PatchFile("fail:disk"));
  rig_.files.beforeChange = [&](const std::string& change) {
    if (change == "move-over " + kUndo + "\\1.old -> " + kInstall + "\\a.dat")
      rig_.files.held.insert(kInstall + "\\a.dat");
  };
  EXPECT_FALSE(RunUpdate(rig_));
  rig_.files.beforeChange = nullptr;
  EXPECT_EQ(rig_.files.Content(kInstall + "\\a.dat"), "a 1.1");
  EXPECT_EQ(rig_.files.Content(kUndo + "\\1.old"), "a 1.0");
  EXPECT_EQ(rig_.reporter.boxes.back().text,
            "The update failed, and these files could not be put back as they were:\n" + kInstall +
                "\\a.dat\n\nThe next run of the updater tries again.");

  rig_.files.held.clear();
  release_.Install(rig_.files);  // the publisher mends the patch
  rig_.files.Put(kInstall + "\\a.dat", "a 1.1");
  rig_.reporter.log.clear();
  EXPECT_TRUE(RunUpdate(rig_)) << rig_.reporter.log;
  EXPECT_NE(rig_.reporter.log.find("Put back '" + kInstall + "\\a.dat'"), std::string::npos);
  ExpectAllNew();
}

// On a volume without second names a copy's old file is moved aside before
// the rename over it. When that rename fails for good, the old file goes
// straight back, as the copy's failure lets the run go on to an end that
// would remove what the undo folder keeps; where it cannot go back, the run
// is put back instead and the next run finishes the job.
TEST_F(RollbackTest, ACopyWhoseRenameFailsOnAVolumeWithoutSecondNamesKeepsTheOldFile) {
  for (const bool backHeld : {false, true}) {
    SCOPED_TRACE(backHeld ? "the old file held where it was set aside" : "the old file free");
    rig_.~TestRig();
    new (&rig_) TestRig();
    SetUp();
    rig_.files.secondNames = false;
    const std::string over = kInstall + "\\over.txt";
    const std::string renameOver = "move-over " + over + ".copying";
    rig_.files.beforeChange = [&](const std::string& change) {
      if (change.compare(0, renameOver.size(), renameOver) != 0) return;
      rig_.files.held.insert(over + ".copying");
      if (!backHeld) return;
      for (const std::string& path : rig_.files.Paths())
        if (path.compare(0, kUndo.size(), kUndo) == 0 && rig_.files.Content(path) == "over 1.0")
          rig_.files.held.insert(path);
    };
    const bool finished = RunUpdate(rig_);
    rig_.files.beforeChange = nullptr;
    if (!backHeld) {
      EXPECT_TRUE(finished) << rig_.reporter.log;
      std::map<std::string, std::string> expected = release_.newFiles;
      expected["over.txt"] = "over 1.0";
      expected["over.txt.copying"] = "over 1.1";  // its holder never lets go
      EXPECT_EQ(Installed(rig_.files), expected) << rig_.reporter.log;
      EXPECT_EQ(rig_.files.Kind(kUndo), PathKind::Missing);
      continue;
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(rig_.files.Kind(over), PathKind::Missing);
    bool keptAside = false;
    for (const std::string& path : rig_.files.Paths())
      keptAside = keptAside || (path.compare(0, kUndo.size(), kUndo) == 0 &&
                                rig_.files.Content(path) == "over 1.0");
    EXPECT_TRUE(keptAside) << "the old over.txt is gone";
    for (const std::string& path : std::set<std::string>(rig_.files.held)) rig_.files.Release(path);
    std::vector<std::string> failed;
    EXPECT_TRUE(Rollback::Recover(rig_.environment, kInstall, failed)) << rig_.reporter.log;
    ExpectAllOld();
  }
}

// A file a run makes and then replaces or deletes is removed when the run is
// put back, in this run or, from the journal, in the next.
TEST_F(RollbackTest, AFileMadeAndThenReplacedIsRemovedWhenPutBack) {
  // The copies first, a second one onto the new file, then the patches, the
  // third of which fails.
  rig_.files.Put("m2.dat", "map 2");
  const std::string script = rig_.files.Content("UpdaterScript.xml");
  const size_t copies = script.find("<action type=\"copy\"");
  const size_t end = script.find("</UpdaterScript>");
  rig_.files.Put("UpdaterScript.xml",
                 "<UpdaterScript>" + script.substr(copies, end - copies) +
                     "<action type=\"copy\" source=\"m2.dat\" target=\"maps\\new\\m.dat\"/>" +
                     script.substr(15, copies - 15) + "</UpdaterScript>");
  rig_.files.Put("c.patch", ScriptedEngine::PatchFile("fail:disk"));
  EXPECT_FALSE(RunUpdate(rig_));
  ExpectAllOld();
  EXPECT_EQ(rig_.reporter.boxes.back().text,
            "The update failed, so every file it changed was put back as it was.");
}

// A journal of another program, or one naming what no run makes, is never
// acted on outside what it may name; backups it does not name stay.
TEST_F(RollbackTest, AHostileOrStaleJournalChangesNothingItDidNotMake) {
  rig_.files.Put(kUndo + "\\7.old", "someone else's");
  rig_.files.Put(kUndo + "\\journal",
                 "Tarn Updater journal 1\n"
                 "keep 1.old 5 1 a.dat\n"                 // no such backup: never set aside
                 "keep 7.old 3 3 b.dat\n"                 // another file's stamp
                 "keep 2.old 1 1 ..\\..\\Windows\\x.dll\n"  // out of the folder
                 "withdrawn\n"                           // the refused line's: b.dat's stays
                 "file 5 5 c.dat\n"                       // not the file it made
                 "work gone.dat\n"                        // not a working name
                 "folder C:\\Windows\n"
                 "file 1 1 over.t");                      // cut short by a kill
  EXPECT_FALSE(RunUpdate(rig_)) << "the stale backup is not put back, and says so";
  EXPECT_EQ(Installed(rig_.files).at("b.dat"), "b 1.0");
  EXPECT_EQ(Installed(rig_.files).at("c.dat"), "c 1.0");
  EXPECT_EQ(Installed(rig_.files).at("gone.dat"), "gone 1.0");
  EXPECT_EQ(rig_.files.Content(kUndo + "\\7.old"), "someone else's");
  EXPECT_NE(rig_.reporter.log.find("4 lines of '" + kUndo +
                                   "\\journal' named nothing this updater makes"),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_EQ(rig_.reporter.boxes.back().caption, std::string("Error Updating"));
}

TEST_F(RollbackTest, TheUndoFolderIsNoTarget) {
  const std::string script = rig_.files.Content("UpdaterScript.xml");
  rig_.files.Put("UpdaterScript.xml",
                 "<UpdaterScript><action type=\"copy\" source=\"m.dat\" target=\"tarnundo\\journal\"/>"
                 "</UpdaterScript>");
  RunUpdate(rig_);
  EXPECT_NE(rig_.reporter.log.find("lies in the updater's own folder 'TARNUNDO'"),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_EQ(rig_.files.Kind(kUndo), PathKind::Missing);
}

// A <target>.patched that is neither this run's nor the new version stays.
TEST_F(RollbackTest, AForeignPatchedFileIsLeftAloneAndWarnedOf) {
  rig_.files.Put(kInstall + "\\a.dat.patched", "the player's notes");
  EXPECT_TRUE(RunUpdate(rig_)) << rig_.reporter.log;
  EXPECT_EQ(rig_.files.Content(kInstall + "\\a.dat.patched"), "the player's notes");
  EXPECT_EQ(rig_.files.Content(kInstall + "\\a.dat"), "a 1.1");
  EXPECT_NE(rig_.reporter.log.find("Warning: '" + kInstall +
                                   "\\a.dat.patched' is not this updater's"),
            std::string::npos)
      << rig_.reporter.log;
}

// Killed at every change of a run, and of a run that fails and puts back:
// right after the kill no target is missing or mixed, and the rerun ends
// with every file new and nothing left.
TEST_F(RollbackTest, KilledAtAnyChangeTheRerunEndsNew) {
  for (const bool failing : {false, true}) {
    for (size_t kill = 0;; ++kill) {
      SCOPED_TRACE((failing ? "failing run, kill at change " : "kill at change ") +
                   std::to_string(kill));
      TestRig first;
      release_.Install(first.files);
      first.machine.installPath = kInstall;
      if (failing) first.files.Put("c.patch", ScriptedEngine::PatchFile("fail:disk"));
      size_t changes = 0;
      bool killed = false;
      MemoryFileSystem atKill;
      first.files.beforeChange = [&](const std::string&) {
        if (changes++ == kill && !killed) {
          killed = true;
          atKill = first.files;
          atKill.beforeChange = nullptr;
        }
      };
      RunUpdate(first);
      if (!killed) break;

      for (const auto& file : release_.oldFiles) {
        const std::string content = atKill.Content(kInstall + "\\" + file.first);
        const auto fresh = release_.newFiles.find(file.first);
        const bool ok = content == file.second ||
                        (fresh != release_.newFiles.end() && content == fresh->second) ||
                        (file.first == "gone.dat" && content == "<missing>");
        EXPECT_TRUE(ok) << file.first << " holds " << content;
      }
      TestRig rerun;
      rerun.files = atKill;
      rerun.machine.installPath = kInstall;
      // The publisher mends the failing patch.
      rerun.files.Put("c.patch", ScriptedEngine::PatchFile("new:" + release_.newFiles.at("c.dat")));
      EXPECT_TRUE(RunUpdate(rerun)) << rerun.reporter.log;
      EXPECT_EQ(Installed(rerun.files), release_.newFiles) << rerun.reporter.log;
      EXPECT_EQ(rerun.files.Kind(kUndo), PathKind::Missing) << rerun.reporter.log;
    }
  }
}

}  // namespace
