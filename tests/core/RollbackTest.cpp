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
              "The update failed, so every file it changed was put back as it was. You can run the update again.");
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
                "\\a.dat\n\nRun the update again: it tries once more to put them back.");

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
            "The update failed, so every file it changed was put back as it was. You can run the update again.");
}

// The run under way as the machine records it, with its journal's text.
void RecordRun(TestRig& rig, const std::string& run, const std::string& lines) {
  rig.machine.hasRunRecord = true;
  rig.machine.runRecord = run + " journal";
  rig.files.Put(kUndo + "\\journal", "Tarn Updater journal 2 " + run + "\n" + lines);
}

const std::string kRun = "0123456789abcdef0123456789abcdef";

// Anyone who can write the game's folder can plant a journal, never the
// machine's record of a run: a journal no record vouches for is left as it
// is, whatever it names, and the update goes on as if there were none.
TEST_F(RollbackTest, APlantedJournalIsLeftAloneAndTheUpdateGoesOn) {
  struct Planted {
    const char* name;
    std::string header;
    std::string record;  // the machine's; empty for none
  };
  const Planted cases[] = {
      {"no record", "Tarn Updater journal 2 " + kRun, ""},
      {"another run's identifier", "Tarn Updater journal 2 " + kRun,
       "fedcba9876543210fedcba9876543210 journal"},
      {"the older header", "Tarn Updater journal 1", ""},
      {"the older header with a record", "Tarn Updater journal 1", kRun + " journal"},
      {"a record that is no record", "Tarn Updater journal 2 " + kRun, "journal"},
  };
  const std::string exePath = kInstall + "\\Orlith.exe";
  const std::string pakPath = kInstall + "\\data\\world.pak";
  for (const Planted& planted : cases) {
    SCOPED_TRACE(planted.name);
    rig_.~TestRig();
    new (&rig_) TestRig();
    SetUp();
    rig_.files.Put(exePath, "the game");
    rig_.files.Put(pakPath, "the world");
    rig_.files.Put(kUndo + "\\1.old", "planted");
    // What anyone can read of a file is enough to give its stamp.
    FileStamp exe, backup;
    ASSERT_TRUE(rig_.files.Stamp(exePath, exe));
    ASSERT_TRUE(rig_.files.Stamp(kUndo + "\\1.old", backup));
    const std::string text =
        planted.header + "\nfile " + std::to_string(exe.size) + " " +
        std::to_string(exe.lastWrite) + " Orlith.exe\nkeep 1.old " + std::to_string(backup.size) +
        " " + std::to_string(backup.lastWrite) + " data\\world.pak\nfolder data\n";
    rig_.files.Put(kUndo + "\\journal", text);
    rig_.machine.hasRunRecord = !planted.record.empty();
    rig_.machine.runRecord = planted.record;
    EXPECT_TRUE(RunUpdate(rig_)) << rig_.reporter.log;
    EXPECT_NE(rig_.reporter.log.find("A journal that this updater did not record is left alone: '" +
                                     kUndo + "\\journal'"),
              std::string::npos)
        << rig_.reporter.log;
    // Nothing of the game's changed but by the update, and the journal
    // stays as it was, even by name; the run kept its own apart and left
    // nothing of it.
    std::map<std::string, std::string> expected = release_.newFiles;
    expected["Orlith.exe"] = "the game";
    expected["data\\world.pak"] = "the world";
    expected["TARNUNDO\\1.old"] = "planted";
    expected["TARNUNDO\\journal"] = text;
    EXPECT_EQ(Installed(rig_.files), expected);
    EXPECT_FALSE(rig_.machine.hasRunRecord);
    bool ownJournal = false;
    for (const MemoryFileSystem::Change& change : rig_.files.changes)
      ownJournal = ownJournal ||
                   (change.operation == "create" && change.path == kUndo + "\\journal.1");
    EXPECT_TRUE(ownJournal);
  }
}

// A journal the record vouches for may still name what the run never made,
// or find in place of its files what another program put there since: only
// a plain file with one name and the stamps it gives is moved or removed,
// and what cannot be used is reported and left, never a reason to refuse
// the update for good.
TEST_F(RollbackTest, ARecordedJournalMovesOnlyTheFilesItMade) {
  rig_.files.Put(kUndo + "\\7.old", "someone else's");
  FileStamp seven;
  rig_.files.Stamp(kUndo + "\\7.old", seven);
  // c.dat kept as 8.old, then 8.old given a second name: not only the old c.dat.
  rig_.files.Put(kUndo + "\\8.old", "c 0.9");
  FileStamp eight;
  rig_.files.Stamp(kUndo + "\\8.old", eight);
  FileError error;
  ASSERT_TRUE(rig_.files.KeepAs(kUndo + "\\8.old", kInstall + "\\elsewhere.dat", error));
  rig_.files.AddFolder(kInstall + "\\data");
  rig_.files.Put(kInstall + "\\data\\world.pak", "the world");
  const std::string stamp8 = std::to_string(eight.size) + " " + std::to_string(eight.lastWrite);
  RecordRun(rig_, kRun,
            "keep 1.old 5 1 a.dat\n"                 // no such backup: never set aside
            "keep 7.old 3 3 b.dat\n"                 // another file's stamp
            "keep 8.old " + stamp8 + " c.dat\n"      // a second name
            "keep 2.old 1 1 ..\\..\\Windows\\x.dll\n"  // out of the folder
            "withdrawn\n"                           // the refused line's: c.dat's stays
            "file 5 5 c.dat\n"                       // not the file it made
            "work gone.dat\n"                        // not a working name
            "folder data\n"                          // a game's folder, not empty
            "folder C:\\Windows\n"
            "file 1 1 over.t");                      // cut short by a kill
  EXPECT_TRUE(RunUpdate(rig_)) << rig_.reporter.log;
  EXPECT_EQ(rig_.files.Content(kUndo + "\\7.old"), "someone else's");
  EXPECT_EQ(rig_.files.Content(kUndo + "\\8.old"), "c 0.9");
  EXPECT_EQ(rig_.files.Content(kInstall + "\\data\\world.pak"), "the world");
  EXPECT_EQ(Installed(rig_.files).at("c.dat"), "c 1.1");
  EXPECT_EQ(rig_.files.Kind(kInstall + "\\gone.dat"), PathKind::Missing) << "deleted by the update";
  EXPECT_NE(rig_.reporter.log.find("4 lines of '" + kUndo +
                                   "\\journal' named nothing this updater makes"),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_NE(rig_.reporter.log.find("'" + kUndo + "\\7.old' is not the old '" + kInstall +
                                   "\\b.dat' that this updater kept, and was left alone"),
            std::string::npos);
  EXPECT_NE(rig_.reporter.log.find("'" + kUndo + "\\8.old' is a link or has another name"),
            std::string::npos);
  EXPECT_NE(rig_.reporter.log.find("The folder '" + kInstall + "\\data' could not be removed"),
            std::string::npos);
  EXPECT_NE(rig_.reporter.log.find("2 files could not be put back"), std::string::npos);
  EXPECT_EQ(rig_.files.Kind(kUndo + "\\journal"), PathKind::Missing) << "nothing left to retry";
  EXPECT_FALSE(rig_.machine.hasRunRecord);
}

// A record whose journal someone removed is cleared; one that cannot be
// written lets the run change nothing.
TEST_F(RollbackTest, TheRecordGoesWithItsJournalAndIsNeededForAnyChange) {
  rig_.machine.hasRunRecord = true;
  rig_.machine.runRecord = kRun + " journal";
  EXPECT_TRUE(RunUpdate(rig_)) << rig_.reporter.log;
  EXPECT_NE(rig_.reporter.log.find("The journal '" + kUndo +
                                   "\\journal' of an update under way is gone, so its record "
                                   "was cleared"),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_FALSE(rig_.machine.hasRunRecord);
  ExpectAllNew();

  rig_.~TestRig();
  new (&rig_) TestRig();
  SetUp();
  rig_.machine.runRecordingWorks = false;
  EXPECT_FALSE(RunUpdate(rig_));
  EXPECT_EQ(Installed(rig_.files), release_.oldFiles);
  EXPECT_NE(rig_.reporter.log.find("The journal '" + kUndo +
                                   "\\journal' could not be written, so nothing more is "
                                   "changed: its run could not be recorded: Access is denied."),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_EQ(rig_.files.Kind(kUndo + "\\journal"), PathKind::Missing);
}

// While a run is under way its record names its journal, and the journal
// its identifier; both go at the end.
TEST_F(RollbackTest, ARunRecordsItselfUntilItsJournalGoes) {
  std::string recordSeen, journalSeen;
  rig_.files.beforeChange = [&](const std::string& change) {
    if (change != "move-over " + kInstall + "\\a.dat.patched -> " + kInstall + "\\a.dat") return;
    recordSeen = rig_.machine.runRecord;
    journalSeen = rig_.files.Content(kUndo + "\\journal");
  };
  EXPECT_TRUE(RunUpdate(rig_)) << rig_.reporter.log;
  ASSERT_EQ(recordSeen.size(), 32u + 8u) << recordSeen;
  EXPECT_EQ(recordSeen.substr(32), " journal");
  EXPECT_EQ(journalSeen.substr(0, journalSeen.find('\n')),
            "Tarn Updater journal 2 " + recordSeen.substr(0, 32));
  EXPECT_FALSE(rig_.machine.hasRunRecord);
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
      FakeMachine machineAtKill;
      first.files.beforeChange = [&](const std::string&) {
        if (changes++ == kill && !killed) {
          killed = true;
          atKill = first.files;
          atKill.beforeChange = nullptr;
          machineAtKill = first.machine;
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
      rerun.machine = machineAtKill;
      // The publisher mends the failing patch.
      rerun.files.Put("c.patch", ScriptedEngine::PatchFile("new:" + release_.newFiles.at("c.dat")));
      EXPECT_TRUE(RunUpdate(rerun)) << rerun.reporter.log;
      EXPECT_EQ(Installed(rerun.files), release_.newFiles) << rerun.reporter.log;
      EXPECT_EQ(rerun.files.Kind(kUndo), PathKind::Missing) << rerun.reporter.log;
    }
  }
}

}  // namespace
