// The run's states, from the script's load to its end, on a machine in memory.
#include "core/Localiser.h"
#include "core/Updater.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/Text.h"
#include "core/UpdateCheck.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

// Googletest builds a fresh fixture for each TEST_F, so rig_ starts unused in every test. A test
// that loops over cases makes a TestRig per case instead, because files, boxes and log lines left
// by one run would show up in the next one's counts.
class UpdaterTest : public testing::Test {
 protected:
  // Steps as the worker does, until the run is over; false if it never ends.
  bool RunToTheEnd(Updater& updater) {
    // The bound turns a run that gets stuck into a failed assertion instead of a hang. It has to
    // stay above the steps of the longest run here, the one with 400 patches.
    for (int step = 0; step < 1000; ++step) {
      // Asked before each step, so a run that is already over is not stepped again. A run that
      // ends on the 1000th step itself is not noticed and counts as one that never ends.
      if (updater.RunIsOver()) return true;
      updater.Step();
    }
    return false;
  }

  // The machine, files and reporter that a test sets up before it builds the Updater, and looks at
  // afterwards. The Updater gets its environment from here, so the rig has to outlive it.
  TestRig rig_;
  // Rigs a test made for runs of its own, kept while it looks at them.
  std::vector<std::unique_ptr<TestRig>> rigs_;
};

// The CRC-32 of the content by zlib, from the start value 0. Tests compute their checksums from
// the same strings they install, so changing a file's text in a test keeps its script in step.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Pads to eight lowercase digits: 2 becomes "0x00000002". Expected log lines are built with it as
// well as script attributes, so the padding has to match what the updater logs. Scripts may also
// write the short form, as some here do with "0x2".
std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

// One patch of a.dat from "a 1.0" to `newContent` with a.patch.
std::string OnePatchScript(const std::string& newContent) {
  // The root element comes first and without attributes, so its opening tag takes exactly 15
  // characters. The check-alone test inserts further actions at that offset, and a change to the
  // tag would put them in the wrong place.
  return "<UpdaterScript><action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" "
         "oldCrc=\"" + Hex(Crc("a 1.0")) + "\" newCrc=\"" + Hex(Crc(newContent)) +
         "\"/></UpdaterScript>";
}

// The log's last line, in the built-in English.
std::string Ending(Message message) { return Localiser::English(message) + "\r\n"; }

std::string ShippedMessageTable() {
  // Opened as binary so that the table's bytes, its accented letters and line ends among them,
  // reach the updater as they are on disk. TARN_SHIPPED_LOC has to be defined as a path by the
  // build.
  std::ifstream file(TARN_SHIPPED_LOC, std::ios::binary);
  std::stringstream content;
  // A file that could not be opened adds nothing here, and the function returns an empty string
  // instead of failing. A caller that needs the table has to check for that.
  content << file.rdbuf();
  return content.str();
}

TEST_F(UpdaterTest, WithoutAdministratorRightsTheWindowClosesAndNothingRuns) {
  rig_.machine.isAdmin = false;
  const std::string install = rig_.machine.installPath;
  // An empty marker file is enough: its name in the install folder chooses the language, as the
  // log line "Language set to 'french'" below confirms.
  rig_.files.Put(install + "\\french.txt", "");
  const std::string table = ShippedMessageTable();
  // Stops here when the shipped table was not found. Otherwise the run would fall back to English
  // and the failure would look like a wrong translation.
  ASSERT_FALSE(table.empty());
  rig_.files.Put("Loc.xml", table);
  // The copy's source is the script itself, which certainly exists. If copied.xml is absent at the
  // end, it is because no action ran and not because the copy failed.
  rig_.files.Put("UpdaterScript.xml",
                 "<UpdaterScript><action type=\"copy\" source=\"UpdaterScript.xml\" "
                 "target=\"copied.xml\"/></UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();

  ASSERT_TRUE(RunToTheEnd(updater));

  EXPECT_EQ(updater.State(), Failed);
  // This counts requests to close the updater's own window. The counter of the same name on the
  // machine, checked at the end, is for the game.
  EXPECT_EQ(rig_.reporter.closeRequests, 1);
  EXPECT_EQ(rig_.reporter.runOverCalls, 1);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].text,
            "Tarn Updater doit être exécuté en tant qu'administrateur pour mettre à jour Orlith. "
            "Faites un clic droit dessus et choisissez « Exécuter en tant qu'administrateur ».");
  // The log as it stood when the box was shown. It proves that the target was found and the
  // language chosen before the text was picked; in the other order the box would be in English.
  EXPECT_EQ(rig_.reporter.boxes[0].logBefore,
            VersionLine() + kNotChecked + "Finding target\r\nInstall Path is '" + install + "'\r\nLanguage set to 'french'\r\n");
  EXPECT_FALSE(rig_.files.Has(install + "\\copied.xml")) << "no action may run";
  EXPECT_EQ(rig_.machine.closeRequests, 0) << "the game is never asked to close";
}

// Without a usable table the box still says what to do, in English.
TEST_F(UpdaterTest, AdministratorMessageIsNeverEmpty) {
  struct Case {
    const char* name;
    const char* table;  // null: no Loc.xml at all
  } const cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"not UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\xff\xfe<\x00L\x00"},
      {"without English", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><loc id=\"NotLaunchedAsAdmin\">"
                          "<trans language=\"german\" text=\"Nur als Administrator.\"/></loc>"},
      {"without the message", "<?xml version=\"1.0\"?><loc id=\"Other\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    rig.machine.isAdmin = false;
    // The table is a plain C string, so its content ends at the first zero byte. The "not UTF-8"
    // case therefore ends in 0xff, 0xfe and "<", which is still not valid UTF-8.
    if (c.table) rig.files.Put("Loc.xml", c.table);
    rig.files.Put("UpdaterScript.xml", "<UpdaterScript/>");
    Updater updater(rig.environment);
    updater.Load();
    // A single step has to be enough to bring up the box, so the rights are looked at before
    // anything that takes further steps.
    updater.Step();
    ASSERT_EQ(rig.reporter.boxes.size(), 1u);
    EXPECT_EQ(rig.reporter.boxes[0].text,
              "Tarn Updater must be run as an administrator to update Orlith. Right-click it and "
              "choose \"Run as administrator\".");
  }
}

TEST_F(UpdaterTest, UnloadableScriptFailsTheRunWithAMessage) {
  // Three ways to be unloadable: XML that breaks off inside a tag, well-formed XML with another
  // root element, and no file at all. They have to end alike, with the same log and the same box.
  const char* const scripts[] = {"<UpdaterScript><action type=\"copy\"", "<Script/>", nullptr};
  for (const char* script : scripts) {
    SCOPED_TRACE(script ? script : "no script");
    TestRig rig;
    // A table that is well-formed but holds no messages. The texts then come from the built-in
    // English, which is what the expected strings here and in most other tests rely on.
    rig.files.Put("Loc.xml", "<loctab/>");
    if (script) rig.files.Put("UpdaterScript.xml", script);
    Updater updater(rig.environment);
    updater.Load();
    // Three steps whatever the state, instead of stopping at the end of the run. The counts below
    // then also show that stepping a failed run neither reports its end again nor opens a second
    // box.
    for (int i = 0; i < 3; ++i) updater.Step();

    EXPECT_EQ(updater.State(), Failed);
    EXPECT_EQ(rig.reporter.runOverCalls, 1);
    // The whole log is compared, so it also shows that "Finding target" was never reached: without
    // a script the run does not look for the install folder.
    EXPECT_EQ(rig.reporter.log, VersionLine() + kNotChecked + "Could not load 'UpdaterScript.xml'\r\n" + Ending(Message::EndNothingChanged));
    ASSERT_EQ(rig.reporter.boxes.size(), 1u);
    EXPECT_EQ(rig.reporter.boxes[0].caption, "Error Updating");
    EXPECT_NE(rig.reporter.boxes[0].text.find("UpdaterScript.xml"), std::string::npos);
    EXPECT_EQ(rig.reporter.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(rig.machine.closeRequests, 0);
  }
}

TEST_F(UpdaterTest, EmptyScriptClosesTheGameAndFinishes) {
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("UpdaterScript.xml", "<UpdaterScript/>");
  // A game that ignores the request does not stop the run. It is logged and the run goes on to
  // Finished.
  rig_.machine.gameAnswer = Machine::GameAnswer::NoAnswer;
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));
  // A copy and not a reference, because the steps that follow could still add to the reporter's
  // log and the comparison would then compare the log with itself.
  const std::string log = rig_.reporter.log;
  for (int i = 0; i < 5; ++i) updater.Step();

  EXPECT_EQ(updater.State(), Finished);
  EXPECT_EQ(rig_.reporter.log, log) << "steps after the end change nothing";
  // Compared in full, so the order is fixed too: target, check, count, closing the game, end. With
  // no actions the count reads "0 actions", and the last line is the one for a game that is up to
  // date.
  EXPECT_EQ(log, VersionLine() + kNotChecked + "Finding target\r\nInstall Path is '" + rig_.machine.installPath +
                     "'\r\nChecking the update\r\nReady: 0 actions\r\nClosing game\r\n"
                     "The game did not answer the request to close\r\nDone!\r\n" +
                     Ending(Message::EndUpToDate));
  EXPECT_EQ(rig_.machine.closeRequests, 1);
  EXPECT_EQ(rig_.reporter.runOverCalls, 1);
  EXPECT_TRUE(rig_.reporter.boxes.empty());
}

// The interpreter's reading of the script: what runs, what is skipped, and
// what a failed run says last. The patch passes the check and fails in the
// engine, after the copy before it has run.
TEST_F(UpdaterTest, FailedPatchEndsTheRunAndSaysWhereTheLogIs) {
  const std::string install = rig_.machine.installPath;
  // With a path set here the log gains its line saying where the log of this run is, just before
  // the final line.
  rig_.reporter.logFilePath = "C:\\Update\\TarnUpdater.log";
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("ok.dat", "ok");
  // The content tells the scripted engine to fail with this text. The file itself is complete, so
  // the check accepts it and the failure comes only when the patch is applied.
  rig_.files.Put("game.patch", ScriptedEngine::PatchFile("fail:Corrupt patch\n"));
  rig_.files.Put(install + "\\game.dat", "1.0");
  // Five action elements, of which the two without a needed attribute are skipped. The log counts
  // four, so one of the skipped elements is still part of the count. The patch's oldCrc matches
  // the installed "1.0", as it must for the run to get past the check.
  rig_.files.Put("UpdaterScript.xml",
                 "<UpdaterScript>"
                 "<action target=\"untyped.dat\"/>"
                 "<action type=\"copy\" target=\"no-source.dat\"/>"
                 "<action type=\"copy\" source=\"ok.dat\" target=\"first.dat\"/>"
                 "<action type=\"patch\" target=\"game.dat\" patchFile=\"game.patch\" "
                 "oldCrc=\"" + Hex(Crc("1.0")) + "\" newCrc=\"0x2\"/>"
                 "<action type=\"copy\" source=\"ok.dat\" target=\"after.dat\"/>"
                 "</UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));

  EXPECT_EQ(updater.State(), Failed);
  // The copy did succeed, and first.dat was new. Putting things back therefore means removing the
  // file, not restoring an older content.
  EXPECT_FALSE(rig_.files.Has(install + "\\first.dat")) << "the copy before it is put back";
  EXPECT_FALSE(rig_.files.Has(install + "\\after.dat")) << "nothing runs after a failed patch";
  EXPECT_EQ(rig_.files.Content(install + "\\game.dat"), "1.0");
  const std::string& log = rig_.reporter.log;
  EXPECT_NE(log.find("Ready: 4 actions\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("An action has no 'type' attribute and was skipped\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("The copy action has no 'source' attribute and was skipped\r\n\r\n"),
            std::string::npos);
  const std::string last = "\r\nThe log of this run is in 'C:\\Update\\TarnUpdater.log'\r\n" +
                           Ending(Message::EndPutBack);
  // Guards the next line: with a shorter log the subtraction would wrap round to a huge position
  // and substr would throw instead of showing a readable failure.
  ASSERT_GT(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  ASSERT_EQ(rig_.reporter.boxes.size(), 2u) << "no warning about copies after a failure";
  EXPECT_EQ(rig_.reporter.boxes[1].text, Localiser::English(Message::AllPutBack));
}

// Whatever would stop the run later stops it before the game is asked to
// close and before any file changes: every problem in the log, up to ten in
// the box.
TEST_F(UpdaterTest, UpdateThatCannotBeAppliedChangesNothing) {
  const std::string install = rig_.machine.installPath;
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("files\\a.dat", "a 1.1");
  rig_.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
  rig_.files.Put(install + "\\a.dat", "a 1.0");
  // Only the first 20 bytes of a good patch file, which the check has to report as cut short.
  rig_.files.Put("cut.patch", ScriptedEngine::PatchFile("new:b 1.1").substr(0, 20));
  rig_.files.Put(install + "\\b.dat", "b 1.0");
  rig_.files.Put(install + "\\c.dat", "c 1.0 modded");
  // The patch of a.dat is valid and the other four actions each have a flaw of their own: a cut
  // patch file, a target with another CRC, a target that does not exist, and a copy without its
  // source. The valid one shows that a good action is not carried out when others are refused.
  std::string actions =
      "<action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" oldCrc=\"" +
      Hex(Crc("a 1.0")) + "\" newCrc=\"" + Hex(Crc("a 1.1")) + "\"/>"
      "<action type=\"patch\" target=\"b.dat\" patchFile=\"cut.patch\" oldCrc=\"" +
      Hex(Crc("b 1.0")) + "\" newCrc=\"0x2\"/>"
      "<action type=\"patch\" target=\"c.dat\" patchFile=\"a.patch\" oldCrc=\"" +
      Hex(Crc("c 1.0")) + "\" newCrc=\"0x3\"/>"
      "<action type=\"patch\" target=\"d.dat\" patchFile=\"missing.patch\" oldCrc=\"0x4\" "
      "newCrc=\"0x5\"/>"
      "<action type=\"copy\" source=\"files\\gone.dat\" target=\"gone.dat\"/>";
  // Eight more targets that climb out of the folder. With b.dat, c.dat and d.dat that makes 3 + 8
  // = 11 problems, one above the ten the box shows, hence "and 1 more" below. The missing copy
  // source is only a warning and is not among them.
  for (int i = 0; i < 8; ++i)
    actions += "<action type=\"patch\" target=\"..\\x" + std::to_string(i) + "\"/>";
  rig_.files.Put("UpdaterScript.xml", "<UpdaterScript>" + actions + "</UpdaterScript>");
  // Forgets what the setup recorded, so that any entry found after the run is a change the run
  // made.
  rig_.files.operations.clear();
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));

  EXPECT_EQ(updater.State(), Failed);
  EXPECT_EQ(updater.ExitCode(), kExitRefused);
  EXPECT_EQ(rig_.machine.closeRequests, 0) << "the game is left running";
  // The streamed message is evaluated only when the expectation fails, that is, when the list has
  // an entry, so front() is not called on an empty list.
  EXPECT_TRUE(rig_.files.operations.empty()) << rig_.files.operations.front();
  const std::string problems[] = {
      "The patch file 'cut.patch' is cut short",
      "'" + install + "\\c.dat' has a CRC of " + Hex(Crc("c 1.0 modded")) +
          ", was expecting " + Hex(Crc("c 1.0")),
      "'" + install + "\\d.dat' could not be read: " + MemoryFileSystem::kNotFoundText,
  };
  const std::string& log = rig_.reporter.log;
  EXPECT_NE(log.find("Checking the update\r\nWarning: The copy source 'files\\gone.dat' could "
                     "not be read: "),
            std::string::npos)
      << log;
  // Each problem goes through OneLine first, because the log holds a problem on one line even
  // where the system's text has line breaks.
  for (const std::string& problem : problems)
    EXPECT_NE(log.find(OneLine(problem) + "\r\n"), std::string::npos) << problem << "\n" << log;
  EXPECT_EQ(log.find("Closing game"), std::string::npos);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  const std::string& box = rig_.reporter.boxes[0].text;
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // box begins with these words.
  EXPECT_EQ(box.rfind("The update cannot be applied:\n", 0), 0u) << box;
  EXPECT_NE(box.find("and 1 more\n\nNothing has been changed."), std::string::npos) << box;
}

// The bytes the check asked for, from its line; 0 when it asked for none.
uint64_t NeededSpace(const std::string& log) {
  const size_t free = log.find(" bytes free, ");
  // The text searched for is 13 characters long, so the number starts right after it. The
  // conversion stops at the first character that is not a digit, which leaves out " needed".
  return free == std::string::npos ? 0 : std::stoull(log.substr(free + 13));
}

// Free space for the run's peak: every file the run writes, in whole
// allocation units of its drive, with the journal and its folder. The
// second case is a player's disk: 400 small files on a 4 MiB volume, where
// the bytes alone asked for 1,128,576 with 1,130,496 free and the disk
// filled at the 271st patch.
TEST_F(UpdaterTest, DiskTooSmallForThePeakStopsTheRunBeforeItBegins) {
  struct Case {
    const char* name;
    int files;
    size_t newSize;
    uint64_t cluster;
    uint64_t free;  // a figure the check must refuse
  } const cases[] = {
      {"one large file, bytes", 1, 3000, 1, kSpaceMargin + 3000},
      {"400 small files, clusters of 4 KiB", 400, 200, 4096, 1130496},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a rig with that much free space, runs the update on it and returns the final state.
    // The reporter is handed back as a copy, but files points into the rig, so the rig has to be
    // kept after the call.
    const auto run = [&](uint64_t free, RecordingReporter& reporter, MemoryFileSystem*& files) {
      TestRig* rig = new TestRig;
      rig->files.Put("Loc.xml", "<loctab/>");
      std::string script = "<UpdaterScript>";
      for (int i = 0; i < c.files; ++i) {
        const std::string name = Format("f%03d.dat", i), old = Format("f%03d 1.0", i);
        // Pads the name with "n" to the new size: "f000.dat" has 8 characters and gets 192 more to
        // make 200. The name at the front gives each file its own content and CRC. newSize must
        // not be smaller than the name, or the subtraction would wrap round.
        const std::string fresh = name + std::string(c.newSize - name.size(), 'n');
        rig->files.Put(rig->machine.installPath + "\\" + name, old);
        rig->files.Put(name + ".patch", ScriptedEngine::PatchFile("new:" + fresh));
        script += "<action type=\"patch\" target=\"" + name + "\" patchFile=\"" + name +
                  ".patch\" oldCrc=\"" + Hex(Crc(old)) + "\" newCrc=\"" + Hex(Crc(fresh)) + "\"/>";
      }
      rig->files.Put("UpdaterScript.xml", script + "</UpdaterScript>");
      rig->files.clusterBytes = c.cluster;
      // Set once all files are in place, so the figure is exactly what the run finds when it
      // starts.
      rig->files.freeBytes = free;
      Updater updater(rig->environment);
      updater.Load();
      EXPECT_TRUE(RunToTheEnd(updater));
      reporter = rig->reporter;
      files = &rig->files;
      const UpdateState state = updater.State();
      // The fixture takes ownership here. Were the rig freed at the end of the call, the caller's
      // pointer to its files would dangle.
      rigs_.emplace_back(rig);
      return state;
    };
    RecordingReporter refused;
    MemoryFileSystem* files = nullptr;
    EXPECT_EQ(run(c.free, refused, files), Failed);
    const uint64_t needed = NeededSpace(refused.log);
    EXPECT_GT(needed, c.free) << refused.log;
    // Rounds each new file up to whole clusters: 200 bytes on clusters of 4096 give 4295 / 4096 =
    // 1 cluster, so 400 files take 1,638,400 bytes where their contents are only 80,000. With a
    // cluster of 1 the 3000 bytes stay 3000. It is a lower bound, as the journal comes on top.
    EXPECT_GE(needed, kSpaceMargin + c.files * ((c.newSize + c.cluster - 1) / c.cluster * c.cluster));
    // The path is taken from the fixture's own rig although the run used another one. That works
    // because every TestRig starts with the same install path.
    EXPECT_NE(refused.log.find("There is not enough free space for the update on the drive of '" +
                               rig_.machine.installPath + "': " + std::to_string(c.free) +
                               " bytes free, " + std::to_string(needed) + " needed\r\n"),
              std::string::npos)
        << refused.log;
    EXPECT_TRUE(files->operations.empty()) << "changed: " << files->operations[0];
    EXPECT_EQ(refused.log.find("Closing game"), std::string::npos);

    // As much as was asked for is enough: the run, its journal's writes
    // too, takes no more than the peak and leaves the margin free.
    RecordingReporter enough;
    // Runs the same update afresh on a second rig, with exactly the space the refusal named. From
    // here on files points to the second rig's files.
    EXPECT_EQ(run(needed, enough, files), Finished) << enough.log;
    EXPECT_GE(files->freeBytes, kSpaceMargin);
  }
}

// A target the running game holds cannot be read before it closes: it is
// checked again then, before anything changes.
TEST_F(UpdaterTest, TargetHeldByTheGameIsCheckedOnceItHasClosed) {
  const std::string install = rig_.machine.installPath;
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
  rig_.files.Put(install + "\\a.dat", "a 1.0 modded");
  // Held and modded at once: as long as the file is held its CRC cannot be known, so the first
  // check has nothing to refuse.
  rig_.files.inUse.insert(install + "\\a.dat");
  rig_.files.Put("UpdaterScript.xml",
                 OnePatchScript("a 1.1"));
  Updater updater(rig_.environment);
  updater.Load();
  for (int i = 0; i < 2; ++i) updater.Step();  // target, check
  EXPECT_EQ(rig_.machine.closeRequests, 0);
  // A target that cannot be read because it is in use does not count as a problem yet; the update
  // is reported as ready.
  EXPECT_NE(rig_.reporter.log.find("Ready: 1 action\r\n"), std::string::npos);
  // The game lets go a second after it was asked to close.
  rig_.machine.onPause = [&](size_t) { rig_.files.inUse.clear(); };
  ASSERT_TRUE(RunToTheEnd(updater));
  // Waiting for the file repeats the attempt to read it, not the request to the game.
  EXPECT_EQ(rig_.machine.closeRequests, 1);
  EXPECT_EQ(updater.State(), Failed);
  // The lines have to follow each other directly: the first attempt finds the file held, the
  // second reads it, and the wrong CRC shows up at once, before any patching.
  EXPECT_NE(rig_.reporter.log.find("Closing game\r\nRetrying: '" + install +
                                   "\\a.dat' is still in use (attempt 2 of 20)\r\n'" + install +
                                   "\\a.dat' has a CRC of "),
            std::string::npos)
      << rig_.reporter.log;
  EXPECT_EQ(rig_.files.Content(install + "\\a.dat"), "a 1.0 modded");
}

// A French player reads the boxes, the status line and the log's last line
// in French; the log's other lines stay as they are.
TEST_F(UpdaterTest, APlayerReadsTheRunInTheLanguageChosen) {
  const std::string install = rig_.machine.installPath;
  rig_.files.Put("Loc.xml", ShippedMessageTable());
  rig_.files.Put(install + "\\french.txt", "");
  rig_.files.Put(install + "\\a.dat", "a 1.0 modded");
  rig_.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
  rig_.files.Put("UpdaterScript.xml", OnePatchScript("a 1.1"));
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));
  EXPECT_EQ(updater.State(), Failed);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].caption, "Erreur de mise à jour");
  // The box names the file alone and says what the player can do. The CRCs and the full path are
  // left to the log, as the next expectation shows.
  EXPECT_EQ(rig_.reporter.boxes[0].text,
            "La mise à jour ne peut pas être appliquée :\n« a.dat » n'est pas dans une version que "
            "cette mise à jour peut actualiser. Réparez ou réinstallez Orlith, puis relancez la "
            "mise à jour.\n\nRien n'a été modifié.");
  EXPECT_NE(rig_.reporter.log.find("'" + install + "\\a.dat' has a CRC of " +
                                   Hex(Crc("a 1.0 modded")) + ", was expecting " +
                                   Hex(Crc("a 1.0")) + "\r\n"),
            std::string::npos)
      << "the support desk's line stays: " << rig_.reporter.log;
  // The list is complete: a run refused by the check goes from checking straight to its end,
  // without a status for closing the game or for patching.
  EXPECT_EQ(rig_.reporter.statuses,
            (std::vector<std::string>{"Vérification de la mise à jour",
                                      "La mise à jour n'a pas abouti"}));
  const std::string last = "Checking the update\r\n";
  EXPECT_NE(rig_.reporter.log.find(last), std::string::npos) << "the log's own lines in English";
  const std::string ending = "La mise à jour n'a pas été appliquée. Rien n'a été modifié.\r\n";
  ASSERT_GT(rig_.reporter.log.size(), ending.size());
  EXPECT_EQ(rig_.reporter.log.substr(rig_.reporter.log.size() - ending.size()), ending);
}

// The check's box in French: a damaged package says to download it again, a
// problem the box has no words of its own for names its file, and the log
// keeps each English line.
TEST_F(UpdaterTest, TheChecksBoxSaysEachProblemInTheLanguageChosen) {
  const std::string install = rig_.machine.installPath;
  rig_.files.Put("Loc.xml", ShippedMessageTable());
  rig_.files.Put(install + "\\french.txt", "");
  // The installed file has the CRC the script expects, so the target's content adds no problem and
  // the box holds just the two set up below.
  rig_.files.Put(install + "\\a.dat", "a 1.0");
  rig_.files.Put("a.patch", "not a patch at all, a page of a web site");
  rig_.files.Put("UpdaterScript.xml", OnePatchScript("a 1.1"));
  // A file below this path makes a.dat.patched a folder, and that is the very name under which the
  // patch would write the new version.
  rig_.files.Put(install + "\\a.dat.patched\\inside", "");
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));
  EXPECT_EQ(updater.State(), Failed);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].text,
            "La mise à jour ne peut pas être appliquée :\n"
            "« a.dat.patched » ne peut pas servir à cette mise à jour. Téléchargez à nouveau la "
            "mise à jour ; si cela ne suffit pas, réinstallez Orlith.\n"
            "Le fichier « a.patch » de la mise à jour est endommagé ou a été modifié. Téléchargez "
            "à nouveau la mise à jour.\n\nRien n'a été modifié.");
  const std::string& log = rig_.reporter.log;
  EXPECT_NE(log.find("'" + install + "\\a.dat.patched' is a folder, where the updater writes "
                     "its new version\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("The patch file 'a.patch' is not a BSDIFF40 or TARNZ1 patch\r\n"),
            std::string::npos)
      << log;
}

// While a target is held the bar stands still, and the status line says
// why: the game's window only while the game is there, then the file, who
// holds it where the machine can tell, and how long the run goes on trying.
TEST_F(UpdaterTest, StatusSaysWhichFileIsWaitedForAndForHowLong) {
  struct Case {
    const char* name;
    Machine::GameAnswer game;
    std::vector<FileHolder> holders;
    std::vector<std::string> waiting;
  };
  // The game's answer decides whether the line about waiting for it comes first, and the holders
  // decide between a program's name and "another program". The seconds follow from 20 attempts: 19
  // are left after the first fails and 18 after the second.
  const Case cases[] = {
      {"another program, named", Machine::GameAnswer::NotRunning,
       {{"Orlith Launcher", "launcher.exe", 4242}},
       {"'a.dat' is in use by Orlith Launcher (launcher.exe, process 4242): trying again for 19 s",
        "'a.dat' is in use by Orlith Launcher (launcher.exe, process 4242): trying again for 18 s"}},
      {"nobody named", Machine::GameAnswer::NotRunning, {},
       {"'a.dat' is in use by another program: trying again for 19 s",
        "'a.dat' is in use by another program: trying again for 18 s"}},
      {"the game closing", Machine::GameAnswer::Closing, {},
       {"Waiting for Orlith to close",
        "'a.dat' is in use by another program: trying again for 19 s",
        "'a.dat' is in use by another program: trying again for 18 s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    const std::string target = rig.machine.installPath + "\\a.dat";
    rig.files.Put("Loc.xml", "<loctab/>");
    rig.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
    rig.files.Put(target, "a 1.0");
    rig.files.inUse.insert(target);
    rig.files.Put("UpdaterScript.xml", OnePatchScript("a 1.1"));
    rig.machine.gameAnswer = c.game;
    rig.machine.holders[target] = c.holders;
    // The pause numbered 0 leaves the file held and the one numbered 1 releases it. Two attempts
    // fail and the third succeeds, which gives the two countdown lines in each case and the
    // attempts 2 and 3 in the log.
    rig.machine.onPause = [&](size_t before) {
      if (before == 1) rig.files.inUse.clear();
    };
    Updater updater(rig.environment);
    updater.Load();
    ASSERT_TRUE(RunToTheEnd(updater));
    EXPECT_EQ(updater.State(), Finished) << rig.reporter.log;
    std::vector<std::string> expected = {"Checking the update"};
    expected.insert(expected.end(), c.waiting.begin(), c.waiting.end());
    expected.insert(expected.end(), {"Patching a.dat", "Done"});
    // Compared as a whole list, so a status shown twice, missing or out of order fails the test as
    // well.
    EXPECT_EQ(rig.reporter.statuses, expected);
    EXPECT_NE(rig.reporter.log.find("Retrying: '" + target +
                                    "' is still in use (attempt 2 of 20)\r\nRetrying: '" +
                                    target + "' is still in use (attempt 3 of 20)\r\n"),
              std::string::npos)
        << rig.reporter.log;
  }
}

// The check reads every target; the action does not read it again unless
// it changed meanwhile.
TEST_F(UpdaterTest, TargetIsReadOnceForItsChecksum) {
  const std::string install = rig_.machine.installPath;
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
  rig_.files.Put(install + "\\a.dat", "a 1.0");
  rig_.files.Put("UpdaterScript.xml",
                 OnePatchScript("a 1.1"));
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));
  EXPECT_EQ(updater.State(), Finished) << rig_.reporter.log;
  // One read for the checksum, one for the readable check of each step.
  EXPECT_EQ(rig_.files.opensForReading[install + "\\a.dat"], 3);
  EXPECT_EQ(rig_.files.Content(install + "\\a.dat"), "a 1.1");
}

// A check alone: nothing changes, the game is never asked to close, and the
// exit code says whether the update can be applied.
TEST_F(UpdaterTest, CheckAloneSaysWhatItFoundAndChangesNothing) {
  // Position 15 is right behind the opening root tag, so the new action comes before the patch.
  // The strings are kept in variables because the cases hold only pointers to their characters,
  // which are valid as long as the strings live.
  static const std::string patchAndCopy =
      OnePatchScript("a 1.1").insert(15, "<action type=\"copy\" source=\"gone.dat\" target=\"b.dat\"/>");
  static const std::string copyOntoFolderAndRefusedDelete =
      OnePatchScript("a 1.1").insert(15,
          "<action type=\"copy\" source=\"a.patch\" target=\"mods\"/>"
          "<action type=\"delete\" folder=\"install\" target=\"..\\x.dat\"/>");
  const char* const kPatchAndCopy = patchAndCopy.c_str();
  const char* const kCopyOntoFolderAndRefusedDelete = copyOntoFolderAndRefusedDelete.c_str();
  struct Case {
    const char* name;
    const char* installed;
    int exitCode;
    const char* lastLine;
    const char* script = nullptr;  // the one patch when null
    bool stamped = false;          // an updater with a key, the script unsigned
  } const cases[] = {
      {"old version", "a 1.0", 0, "The update can be applied\r\n"},
      {"already updated", "a 1.1", 0, "The game is already up to date\r\n"},
      {"modded", "a 1.0 modded", 1, "\r\n"},
      {"script that cannot be loaded", "a 1.0", 1, "Could not load 'UpdaterScript.xml'\r\n",
       "<UpdaterScript>"},
      {"unsigned script", "a 1.0", 1, "'UpdaterScript.sig' is missing\r\n", nullptr, true},
      // The run would go through but leave these undone: a code of its own,
      // and the warnings above the last line say which.
      {"copy whose source is missing", "a 1.0", 2,
       "Warning: The copy source 'gone.dat' could not be read: The system cannot find the file "
       "specified.\r\nReady: 2 actions\r\nThe update can be applied, but 1 action will fail\r\n",
       kPatchAndCopy},
      {"copy onto a folder and a refused delete", "a 1.0", 2,
       "Warning: The copy target 'C:\\Games\\Orlith\\mods' is a folder\r\nWarning: The delete "
       "target '..\\x.dat' was refused: it climbs out of its folder with '..'\r\nReady: 3 "
       "actions\r\nThe update can be applied, but 2 actions will fail\r\n",
       kCopyOntoFolderAndRefusedDelete},
      // Already applied, yet the copy will not come about: not "up to date".
      {"updated, copy whose source is missing", "a 1.1", 2,
       "The update can be applied, but 1 action will fail\r\n", kPatchAndCopy},
  };
  const TestPublisher publisher(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    const std::string install = rig.machine.installPath;
    rig.files.Put("Loc.xml", "<loctab/>");
    rig.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
    rig.files.Put(install + "\\a.dat", c.installed);
    rig.files.Put("UpdaterScript.xml", c.script != nullptr ? c.script : OnePatchScript("a 1.1"));
    // The folder that one case names as its copy target. It is there in every case, and without
    // effect where the script does not mention it. The recorded operations are cleared only after
    // it, so it is not taken for a change by the run.
    rig.files.AddFolder(install + "\\mods");
    rig.files.operations.clear();
    // Without a key the signature is not asked for, which lets the other cases use unsigned
    // scripts. With one, the missing UpdaterScript.sig is enough to refuse the update.
    Updater updater(rig.environment, UpdateMode::CheckOnly, c.stamped ? &publisher.Key() : nullptr);
    updater.Load();
    ASSERT_TRUE(RunToTheEnd(updater));
    EXPECT_EQ(updater.ExitCode(), c.exitCode);
    EXPECT_EQ(rig.machine.closeRequests, 0);
    EXPECT_TRUE(rig.files.operations.empty());
    const std::string& log = rig.reporter.log;
    // Only the end of the log is compared, as much of it as the case gives: from the warnings and
    // the count down to the verdict, or just a line end where the verdict does not matter.
    EXPECT_EQ(log.substr(log.size() - strlen(c.lastLine)), c.lastLine) << log;
    // Exit code 1, the refusal, comes with a box. With 0 and 2 the log alone carries the result,
    // even when some actions would fail.
    EXPECT_EQ(rig.reporter.boxes.size(), c.exitCode == 1 ? 1u : 0u);
  }
}

TEST_F(UpdaterTest, FailedCopiesAreListedInOneWarningAtTheEnd) {
  rig_.files.Put("Loc.xml", "<loctab/>");
  std::string actions;
  // Twelve copies without a source, two more than the warning lists, so the box has to name t0.dat
  // to t9.dat in script order and sum up the rest as "and 2 more".
  for (int i = 0; i < 12; ++i)
    actions += "<action type=\"copy\" source=\"missing" + std::to_string(i) +
               ".dat\" target=\"t" + std::to_string(i) + ".dat\"/>";
  rig_.files.Put("UpdaterScript.xml", "<UpdaterScript>" + actions + "</UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));

  // A copy that fails does not fail the run. The rest is still carried out and the player is told
  // afterwards.
  EXPECT_EQ(updater.State(), Finished);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  const RecordingReporter::BoxRecord& box = rig_.reporter.boxes[0];
  EXPECT_EQ(box.caption, "Error Updating");
  EXPECT_EQ(box.icon, BoxIcon::Warning);
  std::string expected = "These files could not be copied:\n";
  for (int i = 0; i < 10; ++i)
    expected += rig_.machine.installPath + "\\t" + std::to_string(i) + ".dat\n";
  expected += "and 2 more\n\nThe game may not be fully up to date. Run the update again.";
  EXPECT_EQ(box.text, expected);
  // "Done!" and its line end are 7 characters. They are already in the log when the box is shown,
  // so the warning comes after all the work and does not hold it up.
  EXPECT_EQ(box.logBefore.substr(box.logBefore.size() - 7), "Done!\r\n");
}

// The exit code tells the program that started the run how it ended: one
// code for each way, from the run that ends that way.
TEST_F(UpdaterTest, EachWayARunEndsHasItsExitCode) {
  const TestPublisher publisher(3);
  // The oldCrc is right, so the patch passes the check and fails only in the engine. The newCrc is
  // never reached and can be anything.
  const std::string failingPatch =
      "<action type=\"patch\" target=\"a.dat\" patchFile=\"fail.patch\" oldCrc=\"" +
      Hex(Crc("a 1.0")) + "\" newCrc=\"0x2\"/>";
  // The copy comes first so that the run has changed something by the time it fails. The same
  // script serves both cases, every file put back and one file not put back.
  const std::string copyThenFail =
      "<UpdaterScript><action type=\"copy\" source=\"ok.dat\" target=\"first.dat\"/>" +
      failingPatch + "</UpdaterScript>";
  struct Case {
    const char* name;
    std::string script;
    const char* installed;
    int exitCode;
    UpdateMode mode = UpdateMode::Apply;
    bool admin = true;
    bool stamped = false;
    // The file the run made is held once the patch has begun, so it cannot be taken away.
    bool holdCopied = false;
  } const cases[] = {
      {"applied", OnePatchScript("a 1.1"), "a 1.0", kExitApplied},
      {"already applied", OnePatchScript("a 1.1"), "a 1.1", kExitApplied},
      {"a copy failed",
       "<UpdaterScript><action type=\"copy\" source=\"gone.dat\" target=\"gone.dat\"/>"
       "</UpdaterScript>",
       "a 1.0", kExitActionsFailed},
      {"failed, every file put back", copyThenFail, "a 1.0", kExitPutBack},
      {"failed with nothing changed yet", "<UpdaterScript>" + failingPatch + "</UpdaterScript>",
       "a 1.0", kExitPutBack},
      {"failed, a file not put back", copyThenFail, "a 1.0", kExitNotPutBack, UpdateMode::Apply,
       true, false, true},
      {"refused by the check", OnePatchScript("a 1.1"), "a 1.0 modded", kExitRefused},
      {"no administrator", OnePatchScript("a 1.1"), "a 1.0", kExitRefused, UpdateMode::Apply,
       false},
      {"not the publisher's", OnePatchScript("a 1.1"), "a 1.0", kExitRefused, UpdateMode::Apply,
       true, true},
      {"script unreadable", "<UpdaterScript><action", "a 1.0", kExitCannotStart},
      {"check alone, script unreadable", "<UpdaterScript><action", "a 1.0", kExitRefused,
       UpdateMode::CheckOnly},
      {"check alone, not the publisher's", OnePatchScript("a 1.1"), "a 1.0", kExitRefused,
       UpdateMode::CheckOnly, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    const std::string install = rig.machine.installPath;
    rig.machine.isAdmin = c.admin;
    rig.files.Put("Loc.xml", "<loctab/>");
    rig.files.Put("ok.dat", "ok");
    rig.files.Put("a.patch", ScriptedEngine::PatchFile("new:a 1.1"));
    rig.files.Put("fail.patch", ScriptedEngine::PatchFile("fail:Corrupt patch\n"));
    rig.files.Put(install + "\\a.dat", c.installed);
    rig.files.Put("UpdaterScript.xml", c.script);
    // Holding first.dat from the start would already make its copy fail. The hook waits for the
    // first change that touches a.dat.partial, when the copy is done and the patch has begun, so
    // the file is there but cannot be removed when the run puts things back.
    if (c.holdCopied) {
      rig.files.beforeChange = [&](const std::string& change) {
        if (change.find("a.dat.partial") != std::string::npos)
          rig.files.held.insert(install + "\\first.dat");
      };
    }
    // The mode changes the code for the same fault: an unreadable script gives kExitCannotStart
    // when applying but kExitRefused in a check alone. An unsigned script, given a key, is
    // kExitRefused in both.
    Updater updater(rig.environment, c.mode, c.stamped ? &publisher.Key() : nullptr);
    updater.Load();
    ASSERT_TRUE(RunToTheEnd(updater));
    EXPECT_EQ(updater.ExitCode(), c.exitCode) << rig.reporter.log;
  }
}

}  // namespace
