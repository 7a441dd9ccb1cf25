// The patch action's whole decision: what the target holds (the old version,
// the new one, neither, nothing, something unreadable), what lies beside it,
// whether a whole file is shipped, and what the engine gives.
#include "core/PatchAction.h"
#include "core/Localiser.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Text.h"
#include "tests/support/TestRig.h"

namespace {

// Strings at namespace scope are initialised from top to bottom within a file, so each constant
// here must stay below those it is built from.
const std::string kInstall = "C:\\Games\\Orlith";
const std::string kTarget = kInstall + "\\data\\world.pak";
// Must match the name ApplyPatch gives its working file, because the tests plant, hold and look
// for the file under this path.
const std::string kTemporary = kTarget + ".patched";
const std::string kOld = "world 1.0";
const std::string kNew = "world 1.1, larger";
const std::string kModded = "world 1.0 with a mod";

// The CRC-32 of no bytes is 0, the same value the log shows for a target that is missing or cannot
// be read.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Pads to eight lower-case digits, so 0 is written as 0x00000000.
std::string Hex(uint32_t value) { return Format("0x%.8x", value); }

// The log's opening lines, the same for each table case except for the CRC found in the target.
// The old and new CRCs are the ones the request declares, whatever the target holds.
std::string Head(uint32_t current) {
  return "ApplyPatch data\\world.pak world.patch\r\n(CRC " + Hex(Crc(kOld)) + " => " +
         Hex(Crc(kNew)) + ")\r\nOld Path: '" + kTarget + "'\r\nCurrent CRC: " + Hex(current) +
         "\r\n";
}
const std::string kNewPath = "New Path: '" + kTemporary + "'\r\n";
const std::string kMoved = "MoveFile to '" + kTarget + "' succeeded\r\n\r\n";
// The "(confirmed)" is part of the result: it stands where the new file's CRC equals the promised
// one. The rows with a wrong result expect the same line without it.
const std::string kPatched = "Patch applied, new CRC: " + Hex(Crc(kNew)) + " (confirmed)\r\n";
const std::string kWholeCopied = "Whole file copied, new CRC: " + Hex(Crc(kNew)) + " (confirmed)\r\n";
const std::string kNotFound = "The system cannot find the file specified.";

struct Case {
  const char* name;
  // Runs after the test has put the default patch and whole file in place, so it can replace
  // either, and before ApplyPatch.
  std::function<void(TestRig&)> arrange;
  bool withFullFile;
  bool succeeds;
  std::string logAfterHead;  // the log, from the line after "Current CRC"
  // 0 where the target is missing or unreadable.
  uint32_t currentCrc;
  std::string box;         // empty: none
  std::string finalTarget;  // "<missing>" for none
  // Whether the ".patched" file is still there afterwards. A result that fails its check is
  // removed, but one found beside a missing target that does not match is left where it was.
  bool temporaryRemains;
};

void Installed(TestRig& rig, const std::string& content) { rig.files.Put(kTarget, content); }

// The box of a failed patch in the player's words; the log has the details.
std::string Box(Message message) { return Localiser::English(message, {{"file", kTarget}}); }

// Built before main runs, so Crc and Localiser::English are called during static initialisation.
// Each log is compared whole, so a changed word or line end in the action's log must be changed
// here too.
const Case kCases[] = {
    {"OldVersionIsPatched", [](TestRig& rig) { Installed(rig, kOld); }, false, true,
     kNewPath + kPatched + kMoved, Crc(kOld), "", kNew, false},
    {"NewVersionIsLeftAlone", [](TestRig& rig) { Installed(rig, kNew); }, true, true,
     "Patch already applied\r\n\r\n", Crc(kNew), "", kNew, false},
    {"OtherContentStopsTheRun", [](TestRig& rig) { Installed(rig, kModded); }, false, false,
     "'" + kTarget + "' has a CRC of " + Hex(Crc(kModded)) + ", was expecting " + Hex(Crc(kOld)) +
         "\r\n\r\n",
     Crc(kModded), Box(Message::UnexpectedVersion), kModded, false},
    {"MissingTargetStopsTheRun", [](TestRig&) {}, false, false,
     "'" + kTarget + "' could not be read: " + kNotFound + "\r\n\r\n", 0,
     Box(Message::FileUnreadable), "<missing>", false},
    // Read as 0, like an empty file: it must never pass for any version.
    {"UnreadableTargetStopsTheRunEvenWithAWholeFile",
     [](TestRig& rig) {
       // The target exists but refuses to be read. Unlike a missing target or one with other
       // content, it is not replaced by the whole file, even though one is offered.
       Installed(rig, kOld);
       rig.files.unreadable.insert(kTarget);
     },
     true, false, "'" + kTarget + "' could not be read: Access denied.\r\n\r\n", 0,
     Box(Message::FileUnreadable), kOld, false},
    {"OtherContentGetsTheWholeFile", [](TestRig& rig) { Installed(rig, kModded); }, true, true,
     "Unexpected content, using the whole file 'files\\world.pak'\r\n" + kNewPath + kWholeCopied +
         kMoved,
     Crc(kModded), "", kNew, false},
    {"MissingTargetGetsTheWholeFile", [](TestRig&) {}, true, true,
     "The target is missing, using the whole file 'files\\world.pak'\r\n" + kNewPath +
         kWholeCopied + kMoved,
     0, "", kNew, false},
    {"WholeFileOfAnotherVersionStopsTheRun",
     [](TestRig& rig) {
       // The shipped whole file holds the old version, so the copy itself succeeds and the CRC
       // check afterwards stops the run. The target keeps its modded content.
       Installed(rig, kModded);
       rig.files.Put("files\\world.pak", kOld);
     },
     true, false,
     "Unexpected content, using the whole file 'files\\world.pak'\r\n" + kNewPath +
         "Whole file copied, new CRC: " + Hex(Crc(kOld)) + "\r\nThe whole file 'files\\world.pak' "
         "has a CRC of " + Hex(Crc(kOld)) + ", was expecting " + Hex(Crc(kNew)) + "\r\n\r\n",
     Crc(kModded), Box(Message::DamagedPackage), kModded, false},
    {"MissingWholeFileStopsTheRun",
     [](TestRig& rig) {
       // The file is present but refuses reads, which is why the log says "Access denied." and not
       // that it cannot be found.
       Installed(rig, kModded);
       rig.files.Put("files\\world.pak", "");
       rig.files.unreadable.insert("files\\world.pak");
     },
     true, false,
     "Unexpected content, using the whole file 'files\\world.pak'\r\n" + kNewPath +
         "The whole file 'files\\world.pak' could not be read: Access denied.\r\n\r\n",
     Crc(kModded), Box(Message::DamagedPackage), kModded, false},
    {"WholeFileOnAFullDiskStopsTheRun",
     [](TestRig& rig) {
       // kNew is 17 bytes, so with 4 free the copy runs out of room. This counts as a failed
       // patch, not as a damaged package.
       Installed(rig, kModded);
       rig.files.freeBytes = 4;
     },
     true, false,
     "Unexpected content, using the whole file 'files\\world.pak'\r\n" + kNewPath + "'" +
         kTemporary + "' could not be written: There is not enough space on the disk.\r\n\r\n",
     Crc(kModded), Box(Message::PatchFailed), kModded, false},
    {"ConfirmedResultBesideAMissingTargetIsPutInPlace",
     [](TestRig& rig) { rig.files.Put(kTemporary, kNew); }, false, true,
     kNewPath + "Completing an interrupted replacement of '" + kTarget + "'\r\n" + kMoved, 0, "",
     kNew, false},
    {"UnconfirmedResultBesideAMissingTargetIsNotUsed",
     [](TestRig& rig) { rig.files.Put(kTemporary, kModded); }, false, false,
     "'" + kTarget + "' could not be read: " + kNotFound + "\r\n\r\n", 0,
     Box(Message::FileUnreadable), "<missing>", true},
    {"ResultOfAnotherVersionIsRemoved",
     [](TestRig& rig) {
       // The engine succeeds but produces other content. The CRC check catches this before the
       // replacement, so the old target survives and the working file is removed.
       Installed(rig, kOld);
       rig.files.Put("world.patch", ScriptedEngine::PatchFile("new:" + kModded));
     },
     false, false,
     kNewPath + "Patch applied, new CRC: " + Hex(Crc(kModded)) + "\r\nPatched file '" + kTarget +
         "' has a CRC of " + Hex(Crc(kModded)) + ", was expecting " + Hex(Crc(kNew)) + "\r\n\r\n",
     Crc(kOld), Box(Message::DamagedPackage), kOld, false},
    {"EngineFailureIsReportedWithItsDiagnosticOnOneLine",
     [](TestRig& rig) {
       // The text after "fail:" is the engine's diagnostic; its trailing newline must not reach
       // the log.
       Installed(rig, kOld);
       rig.files.Put("world.patch", ScriptedEngine::PatchFile("fail:Corrupt patch\n"));
     },
     false, false, kNewPath + "Error applying patch: Corrupt patch\r\n\r\n", Crc(kOld),
     Box(Message::PatchFailed), kOld, false},
    {"EngineFailureWithoutADiagnostic",
     [](TestRig& rig) {
       // With an empty diagnostic the log line ends without a colon.
       Installed(rig, kOld);
       rig.files.Put("world.patch", ScriptedEngine::PatchFile("fail:"));
     },
     false, false, kNewPath + "Error applying patch\r\n\r\n", Crc(kOld),
     Box(Message::PatchFailed), kOld, false},
    {"SystemMessageOnTwoLinesBecomesOne",
     [](TestRig& rig) {
       // The run of line breaks inside the diagnostic becomes one space and the one at the end
       // disappears, which keeps the log at one line per event.
       Installed(rig, kOld);
       rig.files.Put("world.patch", ScriptedEngine::PatchFile("fail:Access denied.\r\n\r\nfopen(world.patch)\n"));
     },
     false, false, kNewPath + "Error applying patch: Access denied. fopen(world.patch)\r\n\r\n",
     Crc(kOld), Box(Message::PatchFailed), kOld, false},
};

class PatchDecisionTest : public testing::TestWithParam<Case> {};

// Checks the return value, the whole log, the message box, the target's content and the working
// file for each row of kCases.
TEST_P(PatchDecisionTest, LogBoxAndFiles) {
  const Case& c = GetParam();
  TestRig rig;
  rig.files.AddFolder(kInstall + "\\data");
  rig.files.Put("world.patch", ScriptedEngine::PatchFile("new:" + kNew));
  rig.files.Put("files\\world.pak", kNew);
  c.arrange(rig);
  PatchRequest request;
  request.target = "data\\world.pak";
  request.versions = {{Crc(kOld), "world.patch"}};
  request.newCrc = Crc(kNew);
  // The whole file lies in the rig for each row, so this pointer alone decides whether ApplyPatch
  // may use it; null means none is offered.
  request.fullFile = c.withFullFile ? "files\\world.pak" : nullptr;

  EXPECT_EQ(ApplyPatch(rig.environment, kInstall, request), c.succeeds);

  EXPECT_EQ(rig.reporter.log, Head(c.currentCrc) + c.logAfterHead);
  if (c.box.empty()) {
    EXPECT_TRUE(rig.reporter.boxes.empty());
  } else {
    ASSERT_EQ(rig.reporter.boxes.size(), 1u);
    EXPECT_EQ(rig.reporter.boxes[0].text, c.box);
    EXPECT_EQ(rig.reporter.boxes[0].caption, "Error Updating");
    EXPECT_EQ(rig.reporter.boxes[0].icon, BoxIcon::Error);
  }
  EXPECT_EQ(rig.files.Content(kTarget), c.finalTarget);
  EXPECT_EQ(rig.files.Has(kTemporary), c.temporaryRemains);
  // No row reaches a retry, so a pause here would mean that a failure which waiting cannot cure
  // was retried.
  EXPECT_TRUE(rig.machine.pauses.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchDecisionTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Covers refusals and retries. No whole file is offered here, and each test starts from an old
// target with a working patch, then disturbs one thing before calling Patch.
class PatchActionTest : public testing::Test {
 protected:
  void SetUp() override {
    rig_.files.AddFolder(kInstall + "\\data");
    rig_.files.Put("world.patch", ScriptedEngine::PatchFile("new:" + kNew));
    rig_.files.Put(kTarget, kOld);
  }
  bool Patch(const char* target = "data\\world.pak", const char* patchFile = "world.patch") {
    PatchRequest request;
    request.target = target;
    request.versions = {{Crc(kOld), patchFile}};
    request.newCrc = Crc(kNew);
    return ApplyPatch(rig_.environment, install_, request);
  }
  // The log from the first replacement attempt on.
  std::string ReplacementLog() const {
    // Gives an empty string when no replacement was attempted, so such a run cannot match an
    // expected list of attempts.
    const size_t start = rig_.reporter.log.find("MoveFile");
    return start == std::string::npos ? "" : rig_.reporter.log.substr(start);
  }
  // Builds the log of a retried step. With 2 failures and a final success it gives: failed,
  // Retrying..., failed, Retrying..., succeeded. "Retrying..." precedes each attempt but the
  // first, so nothing follows a last failure.
  static std::string Attempts(const std::string& line, int failures, bool finallyOk) {
    std::string lines;
    for (int i = 0; i < failures; ++i) lines += (i > 0 ? "Retrying...\r\n" : "") + line + " failed\r\n";
    if (finallyOk) lines += (failures > 0 ? "Retrying...\r\n" : "") + line + " succeeded\r\n";
    return lines;
  }

  TestRig rig_;
  // A copy of kInstall, so that a test can clear it to stand for no install folder.
  std::string install_ = kInstall;
};

// The request matches the target's version but names no patch file. The reason goes to the log
// alone, the engine is never called and the target stays as it was.
TEST_F(PatchActionTest, WithoutAPatchFileTheRunStopsWithoutABox) {
  EXPECT_FALSE(Patch("data\\world.pak", nullptr));
  EXPECT_EQ(rig_.reporter.log,
            "ApplyPatch data\\world.pak \r\n(CRC " + Hex(Crc(kOld)) + " => " + Hex(Crc(kNew)) +
                ")\r\nOld Path: '" + kTarget + "'\r\nCurrent CRC: " + Hex(Crc(kOld)) + "\r\n" +
                kNewPath + "The patch action for 'data\\world.pak' has no 'patchFile' attribute\r\n\r\n");
  EXPECT_TRUE(rig_.reporter.boxes.empty());
  EXPECT_EQ(rig_.files.Content(kTarget), kOld);
  EXPECT_EQ(rig_.engine.calls, 0);
}

// This path leads back to the real target inside the install folder, yet it is refused: the ".."
// is enough, wherever the path ends up.
TEST_F(PatchActionTest, TargetOutsideTheInstallFolderIsRefusedUntouched) {
  EXPECT_FALSE(Patch("..\\Orlith\\data\\world.pak"));
  EXPECT_EQ(rig_.reporter.log,
            "The target '..\\Orlith\\data\\world.pak' was refused: it climbs out of its folder "
            "with '..'\r\n\r\n");
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].text,
            Localiser::English(Message::TargetRefused, {{"file", "..\\Orlith\\data\\world.pak"}}));
  // An empty list shows that the refusal came before any file operation.
  EXPECT_TRUE(rig_.files.operations.empty());
}

TEST_F(PatchActionTest, WithoutAnInstallFolderNothingIsLookedFor) {
  install_.clear();
  EXPECT_FALSE(Patch());
  EXPECT_EQ(rig_.reporter.log,
            "No install folder was found; 'data\\world.pak' cannot be patched\r\n\r\n");
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].text,
            Localiser::English(Message::NoInstallFolder, {{"file", "data\\world.pak"}}));
  EXPECT_TRUE(rig_.files.operations.empty());
}

// A holder that lets go after two attempts: the third rename over it succeeds.
TEST_F(PatchActionTest, HeldTargetIsReplacedOnceLetGo) {
  rig_.files.held.insert(kTarget);
  // The argument counts the pauses before this one, so the value 1 is the second pause. Attempts
  // one and two fail, the holder lets go, and the third succeeds, with two pauses of 1000 in all.
  rig_.machine.onPause = [&](size_t before) {
    if (before == 1) rig_.files.Release(kTarget);
  };
  EXPECT_TRUE(Patch());
  EXPECT_EQ(ReplacementLog(), Attempts("MoveFile to '" + kTarget + "'", 2, true) + "\r\n");
  EXPECT_EQ(rig_.machine.pauses, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_TRUE(rig_.reporter.boxes.empty());
  EXPECT_EQ(rig_.files.Content(kTarget), kNew);
  EXPECT_FALSE(rig_.files.Has(kTemporary));
}

// Twenty attempts have nineteen pauses between them, with none after the last. The confirmed new
// file is kept beside the old target, unlike a result with the wrong CRC.
TEST_F(PatchActionTest, TargetThatNeverFreesKeepsItsContentAndTheConfirmedNewFile) {
  rig_.files.held.insert(kTarget);
  EXPECT_FALSE(Patch());
  EXPECT_EQ(ReplacementLog(), Attempts("MoveFile to '" + kTarget + "'", 20, false) + "\r\n");
  EXPECT_EQ(rig_.machine.pauses, std::vector<uint32_t>(19, 1000));
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].caption, "Error Replacing File");
  EXPECT_EQ(rig_.reporter.boxes[0].text, Box(Message::FileNotReplaced));
  EXPECT_EQ(rig_.files.Content(kTarget), kOld);
  EXPECT_EQ(rig_.files.Content(kTemporary), kNew);
}

// The new content held by another program once it is on the disk: the
// rename over the target is retried, and the target stays old meanwhile.
TEST_F(PatchActionTest, RenameOverTheTargetIsRetried) {
  // Both passes share the fixture's rig, so the log, boxes, pauses and files are reset first.
  // Without the old content put back, the second pass would find the new version and have nothing
  // to patch.
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "freed after two attempts" : "never freed");
    TestRig& rig = rig_;
    rig.reporter.log.clear();
    rig.reporter.boxes.clear();
    rig.machine.pauses.clear();
    rig.files.Put(kTarget, kOld);
    rig.files.Release(kTemporary);
    rig.files.beforeChange = [&](const std::string& change) {
      // Takes hold of the new file at its flush, after it has been written and checked, so that
      // the rename is the step that fails.
      if (change == "flush " + kTemporary) rig.files.held.insert(kTemporary);
      // Checked before each rename, including the retries: the old content must still be under the
      // target's name.
      if (change.compare(0, 9, "move-over") == 0) {
        EXPECT_EQ(rig.files.Content(kTarget), kOld) << "never without the old file";
      }
    };
    rig.machine.onPause = [&](size_t before) {
      if (freed && before == 1) rig.files.Release(kTemporary);
    };

    EXPECT_EQ(Patch(), freed);

    const std::string moves = Attempts("MoveFile to '" + kTarget + "'", freed ? 2 : 20, freed);
    EXPECT_EQ(ReplacementLog(), moves + "\r\n");
    if (freed) {
      EXPECT_TRUE(rig.reporter.boxes.empty());
      EXPECT_EQ(rig.files.Content(kTarget), kNew);
    } else {
      ASSERT_EQ(rig.reporter.boxes.size(), 1u);
      EXPECT_EQ(rig.reporter.boxes[0].caption, "Error Replacing File");
      EXPECT_EQ(rig.reporter.boxes[0].text, Box(Message::FileNotReplaced));
      EXPECT_EQ(rig.files.Content(kTarget), kOld);
    }
    // Dropped at the end of each pass, so that the setup of the next one runs without the hook.
    rig.files.beforeChange = nullptr;
  }
}

// A reader that allows no writers holds up the flush; the old file is not
// touched until the new one is on the disk.
TEST_F(PatchActionTest, FreshFileThatCannotBeFlushedIsNeverPutInPlace) {
  rig_.files.flushRefused.insert(kTemporary);
  EXPECT_FALSE(Patch());
  std::string flushes;
  // The flush is tried twenty times, like the rename, and logged in the same pattern as Attempts.
  for (int i = 0; i < 20; ++i)
    flushes += std::string(i ? "Retrying...\r\n" : "") + "Flush '" + kTemporary + "' failed\r\n";
  // The whole log is compared, so it also proves that no "MoveFile" line was written after the
  // failed flushes.
  EXPECT_EQ(rig_.reporter.log, Head(Crc(kOld)) + kNewPath + kPatched + flushes + "'" + kTemporary +
                                   "' could not be written to the disk\r\n\r\n");
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].text, Box(Message::FileNotReplaced));
  EXPECT_EQ(rig_.files.Content(kTarget), kOld);
}

}  // namespace
