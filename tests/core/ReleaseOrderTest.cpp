// A stamped updater never takes the game back to an older release, and
// records the release each signed run installs.
#include <gtest/gtest.h>

#include <string>

#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/ForcedCrc.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

const std::string kInstall = "C:\\Games\\Orlith";

// Sets the state explicitly, because a default-constructed RecordedRelease stands for an
// installation with no record in the cases below.
RecordedRelease At(const char* name, uint32_t order) {
  RecordedRelease recorded;
  recorded.state = RecordedRelease::State::Recorded;
  recorded.name = name;
  recorded.order = order;
  return recorded;
}

// A package of one copy, bringing `release` (an element's attributes; null: none).
std::string Script(const char* release) {
  // The attributes go in verbatim, so a case can pass a malformed order such as 0x10. The copy's
  // hash is that of "new", the content Play gives new.dat, so the package itself gives no cause to
  // fail.
  return std::string("<UpdaterScript>") +
         (release ? std::string("<release ") + release + "/>" : std::string()) +
         "<action type=\"copy\" source=\"new.dat\" target=\"new.dat\" sha256=\"" +
         Sha256Of("new") + "\"/></UpdaterScript>";
}

// What a run leaves once its Updater is gone. The box is the first one shown, or empty if there
// was none.
struct Outcome {
  UpdateState state;
  int exitCode;
  std::string log;
  std::string box;
};

Outcome Play(TestRig& rig, const std::string& script, bool stamped,
             UpdateMode mode = UpdateMode::Apply) {
  // Outlives the updater below, which is handed a pointer to this publisher's key.
  const TestPublisher publisher(1);
  rig.files.Put("Loc.xml", "<loctab/>");
  rig.files.Put("new.dat", "new");
  rig.files.Put("UpdaterScript.xml", script);
  // The signature covers the exact script text, so both must come from the same string. It is
  // written for unstamped runs too: there only the null key differs.
  rig.files.Put("UpdaterScript.sig", publisher.Sign(script));
  rig.files.AddFolder(kInstall);
  Updater updater(rig.environment, mode, stamped ? &publisher.Key() : nullptr);
  updater.Load();
  // The bound turns a run that never ends into a failed check on its state instead of a hang.
  for (int step = 0; step < 50 && !updater.RunIsOver(); ++step) updater.Step();
  return {updater.State(), updater.ExitCode(), rig.reporter.log,
          rig.reporter.boxes.empty() ? "" : rig.reporter.boxes[0].text};
}

TEST(ReleaseOrderTest, ALowerOrderIsRefusedBeforeTheGameIsAskedToClose) {
  // A record that exists but cannot be read counts as none: order 11 installs over it and replaces
  // it.
  RecordedRelease unreadable;
  unreadable.state = RecordedRelease::State::Unreadable;
  struct Case {
    const char* name;
    RecordedRelease recorded;
    const char* release;  // the script's; null: none
    bool stamped;
    std::string refusal;  // empty: the run goes on
    // The record expected once the run is over; for a refused run it equals the one it started
    // with.
    RecordedRelease after;
  };
  // Orders decide, not names: 11 against 12 is refused, while 12 against 12 passes as a repair. An
  // empty name still leaves order 12 in force, and the message then cites the order. 4294967296 is
  // one past the largest 32-bit value and would wrap to 0 if it were cut down instead of refused.
  const Case cases[] = {
      {"lower", At("1.2", 12), "name=\"1.1\" order=\"11\"", true,
       "This update would bring Orlith back to 1.1; it is at 1.2.", At("1.2", 12)},
      {"the same again: a repair", At("1.2", 12), "name=\"1.2\" order=\"12\"", true, "",
       At("1.2", 12)},
      {"higher", At("1.2", 12), "name=\"1.3\" order=\"13\"", true, "", At("1.3", 13)},
      {"unrecorded", RecordedRelease(), "name=\"1.1\" order=\"11\"", true, "", At("1.1", 11)},
      {"a recorded order that is no number", unreadable, "name=\"1.1\" order=\"11\"", true, "",
       At("1.1", 11)},
      {"a recorded name that is no text", At("", 12), "name=\"1.1\" order=\"11\"", true,
       "This update would bring Orlith back to 1.1; it is at the release of order 12.",
       At("", 12)},
      {"no release on a recorded installation", At("1.2", 12), nullptr, true,
       "This update does not say which release it brings, so it could bring Orlith back from "
       "1.2.",
       At("1.2", 12)},
      {"no release on an unrecorded installation", RecordedRelease(), nullptr, true, "",
       RecordedRelease()},
      {"an order past 32 bits", RecordedRelease(), "name=\"1.1\" order=\"4294967296\"", true,
       "The update script's release has no 'order' that is a number from 0 to 4294967295",
       RecordedRelease()},
      {"an order in hex", RecordedRelease(), "name=\"1.1\" order=\"0x10\"", true,
       "The update script's release has no 'order' that is a number from 0 to 4294967295",
       RecordedRelease()},
      {"unsigned: neither refused nor recorded", At("1.2", 12), "name=\"1.1\" order=\"11\"",
       false, "", At("1.2", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    // Set before Play, since the updater compares the script's release with this record.
    rig.machine.recorded = c.recorded;
    const Outcome run = Play(rig, Script(c.release), c.stamped);
    const RecordedRelease& after = rig.machine.recorded;
    EXPECT_EQ(after.state, c.after.state);
    EXPECT_EQ(after.name, c.after.name);
    EXPECT_EQ(after.order, c.after.order);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.state, Finished) << run.log;
      EXPECT_TRUE(rig.files.Has(kInstall + "\\new.dat"));
      continue;
    }
    EXPECT_EQ(run.state, Failed);
    // The line ending in the search pins the end of the message, so extra text after the reason
    // would fail.
    EXPECT_NE(run.log.find(c.refusal + "\r\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.box,
              "The update cannot be applied:\nThis update would take Orlith back to an older "
              "release, so it was not applied. Download the latest update.\n\nNothing has been "
              "changed.");
    EXPECT_EQ(rig.machine.closeRequests, 0) << "the game was asked to close";
    EXPECT_FALSE(rig.files.Has(kInstall + "\\new.dat"));
    // Zero opens shows the refusal comes before the copy's source is even hashed.
    EXPECT_EQ(rig.files.opensForReading["new.dat"], 0) << "the package was read";
  }
}

TEST(ReleaseOrderTest, OnlyAnAppliedRunRecordsItsRelease) {
  TestRig checked;
  checked.machine.recorded = At("1.2", 12);
  const Outcome check = Play(checked, Script("name=\"1.1\" order=\"11\""), true, UpdateMode::CheckOnly);
  // Check mode reports the lower order through its exit code.
  EXPECT_EQ(check.exitCode, 1);
  TestRig checkedNewer;
  Play(checkedNewer, Script("name=\"1.3\" order=\"13\""), true, UpdateMode::CheckOnly);
  // The same script under Apply would move the record to 13, as the "higher" case shows.
  EXPECT_EQ(checkedNewer.machine.releaseWrites, 0);

  // A record that cannot be written does not undo a run that brought the game up.
  TestRig unwritable;
  unwritable.machine.recordingWorks = false;
  const Outcome run = Play(unwritable, Script("name=\"1.3\" order=\"13\""), true);
  // The files are already in place by the time the record is written, so the failure is only
  // logged.
  EXPECT_EQ(run.state, Finished);
  EXPECT_NE(run.log.find("The release could not be recorded in the registry: Access is denied.\r\n"),
            std::string::npos)
      << run.log;

  // A run that stops part-way brings no release.
  TestRig failed;
  // Matches the script's oldCrc, so the patch accepts its target and the run gets past that check.
  failed.files.Put(kInstall + "\\a.dat", "a 1.0");
  // The patch turns a.dat into "x". Both SHA-256 values are true, but 0x1 is not the CRC-32 of
  // "x", so the result cannot match newCrc.
  const std::string script =
      "<UpdaterScript><release name=\"1.3\" order=\"13\"/><action type=\"patch\" target=\"a.dat\" "
      "oldCrc=\"" + Format("0x%.8x", CrcOf("a 1.0")) + "\" newCrc=\"0x1\" newSha256=\"" +
      Sha256Of("x") + "\" patchFile=\"a.patch\" sha256=\"" +
      Sha256Of(ScriptedEngine::PatchFile("new:x")) + "\"/></UpdaterScript>";
  failed.files.Put("a.patch", ScriptedEngine::PatchFile("new:x"));
  EXPECT_EQ(Play(failed, script, true).state, Failed);
  // Counts writes instead of comparing records, so even rewriting an unchanged record would show.
  EXPECT_EQ(failed.machine.releaseWrites, 0);
}

}  // namespace
