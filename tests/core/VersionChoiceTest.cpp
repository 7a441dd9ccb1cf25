// A patch action that knows several old versions patches a target from the
// one it is at, and the check reads only what that takes.
#include <gtest/gtest.h>

#include <string>

#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/ForcedCrc.h"
#include "tests/support/TestRig.h"

namespace {

// Scripts and expected log lines both take their CRCs from here, so the eight lowercase digits
// must match the way the updater prints them.
std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

const std::string kInstall = "C:\\Games\\Orlith";
const std::string kNew = "a 2.0";

struct Outcome {
  UpdateState state;
  std::string log;
  std::string box;
};

// a.dat knows 1.0 (its own attributes) and 1.1 (a <from>); b.dat only 1.0.
std::string Script(bool fullFile, const std::string& extraFrom = "") {
  // extraFrom lands inside a.dat's action, after its built-in <from>, so a test can add a version
  // to that action alone. b.dat has no whole file to fall back on and can only be patched from
  // 1.0.
  return "<UpdaterScript><action type=\"patch\" target=\"a.dat\" oldCrc=\"" + Hex(CrcOf("a 1.0")) +
         "\" patchFile=\"a.1.patch\" newCrc=\"" + Hex(CrcOf(kNew)) + "\"" +
         (fullFile ? " fullFile=\"files\\a.dat\"" : "") + "><from oldCrc=\"" +
         Hex(CrcOf("a 1.1")) + "\" patchFile=\"a.2.patch\"/>" + extraFrom +
         "</action><action type=\"patch\" target=\"b.dat\" oldCrc=\"" + Hex(CrcOf("b 1.0")) +
         "\" patchFile=\"b.patch\" newCrc=\"" + Hex(CrcOf("b 2.0")) + "\"/></UpdaterScript>";
}

Outcome Play(TestRig& rig, const std::string& script, const char* a, const char* b = "b 1.0",
             UpdateMode mode = UpdateMode::Apply) {
  rig.files.Put("Loc.xml", "<loctab/>");
  rig.files.Put("UpdaterScript.xml", script);
  // Both patches for a.dat hold the same bytes and lead to the same new content, so the result
  // cannot tell which one was used. Only the log and the counts of opened files can.
  rig.files.Put("a.1.patch", ScriptedEngine::PatchFile("new:" + kNew));
  rig.files.Put("a.2.patch", ScriptedEngine::PatchFile("new:" + kNew));
  rig.files.Put("b.patch", ScriptedEngine::PatchFile("new:b 2.0"));
  rig.files.Put("files\\a.dat", kNew);
  if (a != nullptr) rig.files.Put(kInstall + "\\a.dat", a);
  rig.files.Put(kInstall + "\\b.dat", b);
  Updater updater(rig.environment, mode);
  updater.Load();
  // The limit of 50 steps keeps a run that never ends from hanging the test; its state then fails
  // the caller's comparison.
  for (int step = 0; step < 50 && !updater.RunIsOver(); ++step) updater.Step();
  return {updater.State(), rig.reporter.log,
          rig.reporter.boxes.empty() ? "" : rig.reporter.boxes[0].text};
}

TEST(VersionChoiceTest, EachTargetIsPatchedFromTheVersionItIsAt) {
  struct Case {
    const char* name;
    const char* installed;  // a.dat; null: missing
    bool fullFile;
    bool succeeds;
    std::string said;         // in the log
    const char* unreadPatch;  // a shipped file the run never opens
  };
  // With several known versions the message lists each one, the action's own first and then the
  // <from>.
  const std::string none = "'" + kInstall + "\\a.dat' has a CRC of " + Hex(CrcOf("a 0.9")) +
                           ", which is none of the versions this update knows (" +
                           Hex(CrcOf("a 1.0")) + ", " + Hex(CrcOf("a 1.1")) + ")";
  // The rows cover each way a.dat can be found: at either old version, already new, unknown or
  // missing with a whole file to fall back on, and unknown without one. Only the last may fail.
  const Case cases[] = {
      {"the first version", "a 1.0", false, true,
       "ApplyPatch a.dat a.1.patch\r\n(CRC " + Hex(CrcOf("a 1.0")) + " => " + Hex(CrcOf(kNew)) +
           ")\r\nOld Path: '" + kInstall + "\\a.dat'\r\nCurrent CRC: " + Hex(CrcOf("a 1.0")) +
           "\r\nPatching '" + kInstall + "\\a.dat' from the version with CRC " +
           Hex(CrcOf("a 1.0")) + "\r\n",
       "a.2.patch"},
      {"the second version", "a 1.1", false, true,
       "ApplyPatch a.dat a.2.patch\r\n(CRC " + Hex(CrcOf("a 1.1")) + " => " + Hex(CrcOf(kNew)) +
           ")\r\nOld Path: '" + kInstall + "\\a.dat'\r\nCurrent CRC: " + Hex(CrcOf("a 1.1")) +
           "\r\nPatching '" + kInstall + "\\a.dat' from the version with CRC " +
           Hex(CrcOf("a 1.1")) + "\r\n",
       "a.1.patch"},
      {"already applied", "a 2.0", false, true, "Patch already applied\r\n", "a.1.patch"},
      {"none, with the whole file", "a 0.9", true, true,
       "Unexpected content, using the whole file 'files\\a.dat'\r\n", "a.2.patch"},
      {"missing, with the whole file", nullptr, true, true,
       "The target is missing, using the whole file 'files\\a.dat'\r\n", "a.1.patch"},
      {"none, without the whole file", "a 0.9", false, false, none + "\r\n", "a.1.patch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row, since the counts of opened files and the installed contents would
    // otherwise carry over.
    TestRig rig;
    const Outcome run = Play(rig, Script(c.fullFile), c.installed);
    EXPECT_EQ(run.state, c.succeeds ? Finished : Failed) << run.log;
    EXPECT_NE(run.log.find(c.said), std::string::npos) << run.log;
    EXPECT_EQ(rig.files.opensForReading[c.unreadPatch], 0) << c.unreadPatch << " was read";
    if (c.succeeds) {
      EXPECT_EQ(rig.files.Content(kInstall + "\\a.dat"), kNew);
      // b.dat is patched in each successful row, however a.dat got its new content.
      EXPECT_EQ(rig.files.Content(kInstall + "\\b.dat"), "b 2.0");
    } else {
      EXPECT_NE(run.log.find(none), std::string::npos) << run.log;
      EXPECT_EQ(rig.machine.closeRequests, 0);
      // b.dat was at a version its action knows, so it could have been patched. That it was not
      // shows that the failure of one target stops the run before the other is touched.
      EXPECT_EQ(rig.files.Content(kInstall + "\\b.dat"), "b 1.0") << "changed before the check";
    }
  }
}

// A release b.dat's action does not know stops the run before anything
// changes, with the one version it knows named as always; so does a script
// that gives one old version twice.
TEST(VersionChoiceTest, ATargetAtNoVersionItsActionKnowsStopsTheRun) {
  TestRig rig;
  // a.dat is at 1.1, which its action knows, so b.dat alone causes the failure.
  const Outcome partly = Play(rig, Script(false), "a 1.1", "b 1.1");
  EXPECT_EQ(partly.state, Failed);
  EXPECT_NE(partly.log.find("'" + kInstall + "\\b.dat' has a CRC of " + Hex(CrcOf("b 1.1")) +
                            ", was expecting " + Hex(CrcOf("b 1.0"))),
            std::string::npos)
      << partly.log;
  EXPECT_EQ(rig.files.Content(kInstall + "\\a.dat"), "a 1.1");

  TestRig twice;
  // The added <from> repeats 1.0, which the action's own oldCrc already names. The installed file
  // is at 1.1, so the script is refused even though the repeated version is not the one needed.
  const Outcome repeated = Play(
      twice, Script(false, "<from oldCrc=\"" + Hex(CrcOf("a 1.0")) + "\" patchFile=\"x\"/>"),
      "a 1.1");
  EXPECT_EQ(repeated.state, Failed);
  EXPECT_NE(repeated.log.find("The patch action for 'a.dat' names the version with CRC " +
                              Hex(CrcOf("a 1.0")) + " twice"),
            std::string::npos)
      << repeated.log;
  EXPECT_EQ(twice.files.Content(kInstall + "\\a.dat"), "a 1.1");
}

// /check names the version each target of several is at.
TEST(VersionChoiceTest, TheCheckAloneSaysWhichVersionItFound) {
  TestRig rig;
  // Only a.dat gets a line between "Ready" and the verdict, because b.dat's action knows a single
  // version. The run ends as Finished although nothing was patched.
  const Outcome run = Play(rig, Script(false), "a 1.1", "b 1.0", UpdateMode::CheckOnly);
  EXPECT_EQ(run.state, Finished);
  EXPECT_NE(run.log.find("Ready: 2 actions\r\n'" + kInstall + "\\a.dat' is at the version with CRC " +
                         Hex(CrcOf("a 1.1")) + "\r\nThe update can be applied\r\n"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(rig.files.Content(kInstall + "\\a.dat"), "a 1.1");
}

// Only <from> children, or only a whole file: nothing of the action's own
// stands for a version then.
TEST(VersionChoiceTest, AnActionWithoutVersionsOfItsOwn) {
  const std::string newCrc = Hex(CrcOf(kNew));
  TestRig fromOnly;
  // The action has neither oldCrc nor patchFile, so the <from> must be enough to find the patch.
  const Outcome patched = Play(fromOnly,
                           "<UpdaterScript><action type=\"patch\" target=\"a.dat\" newCrc=\"" +
                               newCrc + "\"><from oldCrc=\"" + Hex(CrcOf("a 1.1")) +
                               "\" patchFile=\"a.2.patch\"/></action></UpdaterScript>",
                           "a 1.1");
  EXPECT_EQ(patched.state, Finished) << patched.log;
  EXPECT_EQ(fromOnly.files.Content(kInstall + "\\a.dat"), kNew);
  // An empty target (CRC 0) is no version of a whole-file-only action.
  TestRig wholeOnly;
  // The target is installed but empty. If the absent oldCrc were read as 0, it would match this
  // file and the run would go for a patch the action never names.
  const Outcome whole = Play(wholeOnly,
                         "<UpdaterScript><action type=\"patch\" target=\"a.dat\" newCrc=\"" +
                             newCrc + "\" fullFile=\"files\\a.dat\"/></UpdaterScript>",
                         "");
  EXPECT_EQ(whole.state, Finished) << whole.log;
  EXPECT_EQ(wholeOnly.files.Content(kInstall + "\\a.dat"), kNew);
}

}  // namespace
