// The patch action: a real patch made by the project's own generator, applied
// by the real program to a real file, and everything that can stop it.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "patch/Format.h"

namespace tarn_e2e {
namespace {

using PatchTest = E2eTest;

// The installed file lives in a subfolder and the patch in one beside the
// updater, as a real update lays them out.
const std::string kTarget = "data\\world.pak";
const std::string kPatchFile = "patches\\world.pak.patch";
const std::string kCopied = "readme.txt";

// A game archive of 400 KiB and its next version.
const Versions& GameVersions() {
  static const Versions versions = MakeVersions(20240611u, 400 * 1024);
  return versions;
}

int64_t HeaderField(const std::string& patch, size_t offset) {
  return patchformat::DecodeInteger(reinterpret_cast<const unsigned char*>(&patch[offset]));
}

// The real patch with bytes in the middle of its compressed diff block
// flipped: a header that still reads well over damaged data.
std::string DamagedPatch() {
  std::string patch = GameVersions().patch;
  const int64_t controlLength = HeaderField(patch, patchformat::kControlLengthOffset);
  const int64_t diffLength = HeaderField(patch, patchformat::kDiffLengthOffset);
  if (diffLength < 16) throw std::runtime_error("the diff block is too short to damage");
  const size_t middle = static_cast<size_t>(patchformat::kHeaderSize + controlLength + diffLength / 2);
  for (size_t i = 0; i < 4; ++i) patch[middle + i] ^= 0xff;
  return patch;
}

std::string PatchAction(uint32_t oldCrc, uint32_t newCrc, bool withPatchFile = true) {
  // One checksum with "0x" and one without, in upper case, as scripts write them.
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, "oldCrc=\"0x%08x\" newCrc=\"%08X\"", oldCrc, newCrc);
  return "<action type=\"patch\" target=\"" + kTarget + "\" " +
         (withPatchFile ? "patchFile=\"" + kPatchFile + "\" " : std::string()) + crcs + "/>\n";
}

// A copy after the patch shows whether the run went on.
std::string CopyAction() {
  return "<action type=\"copy\" source=\"" + kCopied + "\" target=\"" + kCopied + "\"/>\n";
}

// The log of a run up to its actions, for runs that end without "Done!".
std::string StartLines(const std::string& installDir, const std::string& checkLines) {
  return VersionLine() + "Could not load 'Loc.xml'\r\n" TARN_E2E_NOT_CHECKED "Finding target\r\nInstall Path is '" + installDir +
         "'\r\n" + checkLines + "Closing game\r\n";
}

std::string HeadLines(const std::string& targetPath, uint32_t oldCrc, uint32_t newCrc,
                      uint32_t currentCrc, const std::string& patchFile = kPatchFile) {
  return "ApplyPatch " + kTarget + " " + patchFile + "\r\n(CRC " + Hex(oldCrc) + " => " +
         Hex(newCrc) + ")\r\nOld Path: '" + targetPath + "'\r\nCurrent CRC: " + Hex(currentCrc) +
         "\r\n";
}

std::string MovedLines(const std::string& targetPath) {
  return "MoveFile to '" + targetPath + "' succeeded\r\n\r\n";
}

void ShipPatch(Installation& install, const std::string& bytes) {
  MakeDirectories(install.ShippedPath("patches"));
  install.WriteShipped(kPatchFile, bytes);
}

TEST_F(PatchTest, PatchedTargetHoldsTheNewVersionAndTheRunGoesOn) {
  const Versions& v = GameVersions();
  // A .patched file that no run of this updater left in its journal (another
  // program's, or one of an updater from before the journal) is neither
  // mistaken for the result nor written over: it stays, the check warns of
  // it, and the result is written in the undo folder.
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "with a half-written .patched beside the target" : "clean");
    NewInstallation();
    const std::string targetPath = Install().InstalledPath(kTarget);
    Install().WriteInstalled(kTarget, v.oldData);
    if (leftover) WriteFile(targetPath + ".patched", v.newData.substr(0, 5000));
    ShipPatch(Install(), v.patch);
    Install().WriteShipped(kCopied, "read me");
    Install().WriteScript(UpdateScript(PatchAction(v.oldCrc, v.newCrc) + CopyAction()));

    const std::string elsewhere = Install().InstallDir() + "\\TARNUNDO\\1.new";
    const std::string warning =
        leftover ? "Warning: '" + targetPath + ".patched' is not this updater's: it is left "
                   "alone, and the new version is written elsewhere\r\n"
                 : "";
    const std::string working =
        leftover ? "'" + targetPath + ".patched' is not this updater's and was left alone; the "
                   "result goes to '" + elsewhere + "'\r\n"
                 : "";
    EXPECT_EQ(FinishedLog(HeadLines(targetPath, v.oldCrc, v.newCrc, v.oldCrc) + "New Path: '" +
                              targetPath + ".patched'\r\n" + working +
                              "Patch applied, new CRC: " + Hex(v.newCrc) + " (confirmed)\r\n" +
                              KeptLine(Install().InstallDir(), targetPath, leftover ? 2 : 1) +
                              MovedLines(targetPath) +
                              CopyLines(kCopied, Install().InstalledPath(kCopied), true),
                          "", warning),
              Play());
    EXPECT_TRUE(player_->MessageBoxes().empty());
    EXPECT_TRUE(ReadFile(targetPath) == v.newData) << "the target does not hold the new version";
    EXPECT_EQ(leftover, FileExists(targetPath + ".patched"));
    if (leftover) {
      EXPECT_TRUE(ReadFile(targetPath + ".patched") == v.newData.substr(0, 5000));
    }
    EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO"))) << "the undo folder stayed";
    EXPECT_EQ("read me", ReadFile(Install().InstalledPath(kCopied)));
  }
}

TEST_F(PatchTest, AlreadyPatchedTargetIsLeftAsItIsWithoutAPatchFile) {
  const Versions& v = GameVersions();
  const std::string targetPath = Install().InstalledPath(kTarget);
  Install().WriteInstalled(kTarget, v.newData);
  Install().WriteShipped(kCopied, "read me");
  Install().WriteScript(UpdateScript(PatchAction(v.oldCrc, v.newCrc) + CopyAction()));

  EXPECT_EQ(FinishedLog(HeadLines(targetPath, v.oldCrc, v.newCrc, v.newCrc) +
                        "Patch already applied\r\n\r\n" +
                        CopyLines(kCopied, Install().InstalledPath(kCopied), true)),
            Play());
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_TRUE(ReadFile(targetPath) == v.newData);
  EXPECT_FALSE(FileExists(targetPath + ".patched"));
}

// A crash between deleting the old file and renaming the new one leaves only
// the confirmed .patched file; the next run puts it in place without patching.
TEST_F(PatchTest, InterruptedReplacementIsCompletedOnTheNextRun) {
  const Versions& v = GameVersions();
  const std::string targetPath = Install().InstalledPath(kTarget);
  MakeDirectories(Install().InstalledPath("data"));
  WriteFile(targetPath + ".patched", v.newData);
  Install().WriteShipped(kCopied, "read me");
  Install().WriteScript(UpdateScript(PatchAction(v.oldCrc, v.newCrc) + CopyAction()));

  EXPECT_EQ(FinishedLog(HeadLines(targetPath, v.oldCrc, v.newCrc, 0) + "New Path: '" + targetPath +
                        ".patched'\r\nCompleting an interrupted replacement of '" + targetPath +
                        "'\r\n" + MovedLines(targetPath) +
                        CopyLines(kCopied, Install().InstalledPath(kCopied), true)),
            Play());
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_TRUE(ReadFile(targetPath) == v.newData);
  EXPECT_FALSE(FileExists(targetPath + ".patched"));
}

// Every way a patch can fail before the target is replaced: the run ends there
// (the copy after it never runs, no "Done!") with a box that says why, the
// target keeps its bytes, and no unconfirmed result of this run stays behind.
TEST_F(PatchTest, FailedPatchEndsTheRunAndLeavesTheTarget) {
  const Versions& v = GameVersions();
  enum Outcome { kUnexpectedContent, kUnreadable, kEngineError, kNoPatchFile, kWrongResult };
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // nullopt: no target at all
    std::optional<std::string> patched;    // a .patched file there before the run
    std::optional<std::string> shipped;    // the patch file beside the updater
    bool patchFileAttribute;
    uint32_t newCrc;
    Outcome outcome;
    const char* folder;  // install folder under the test's root, "" for the usual one
    std::string engineReason = "";  // the engine's diagnostic, for kEngineError
    const char* crcAttributes = nullptr;  // in place of the usual oldCrc and newCrc
  } const cases[] = {
      {"unexpected content", std::string("a version this patch was not made for"), std::nullopt,
       v.patch, true, v.newCrc, kUnexpectedContent, ""},
      // The checksum goes into the message as text: a "%" in the folder is
      // shown as it is.
      {"unexpected content, '%' in the install folder", std::string("another version"),
       std::nullopt, v.patch, true, v.newCrc, kUnexpectedContent, "Orlith 100%s done"},
      {"target missing", std::nullopt, std::nullopt, v.patch, true, v.newCrc, kUnreadable, ""},
      // A missing file reads as checksum 0, and so does a checksum the script
      // misspells or leaves out: that must not pass for "already applied".
      {"target missing, newCrc misspelt", std::nullopt, std::nullopt, v.patch, true, 0,
       kUnreadable, "", "", "oldCrc=\"0x%08x\" newCRC=\"0x1234\""},
      {"target missing, newCrc not a number", std::nullopt, std::nullopt, v.patch, true, 0,
       kUnreadable, "", "", "oldCrc=\"0x%08x\" newCrc=\"zz\""},
      // Only a .patched file that is the confirmed new version may replace a
      // missing target.
      {"target missing, unconfirmed .patched", std::nullopt, v.newData.substr(0, 9000), v.patch,
       true, v.newCrc, kUnreadable, ""},
      {"damaged patch", v.oldData, std::nullopt, DamagedPatch(), true, v.newCrc, kEngineError, "",
       "Corrupt patch"},
      // A half-written .patched that no journal names is not this run's: it
      // stays, warned of, and the target still holds the old version.
      {"patch cut short, leftover .patched", v.oldData, v.newData.substr(0, 5000),
       v.patch.substr(0, v.patch.size() / 2), true, v.newCrc, kEngineError, "", "Corrupt patch"},
      {"patch file missing", v.oldData, std::nullopt, std::nullopt, true, v.newCrc, kEngineError,
       "", SystemText(ERROR_PATH_NOT_FOUND) + " fopen(" + kPatchFile + ")"},
      {"no patchFile attribute", v.oldData, std::nullopt, v.patch, false, v.newCrc, kNoPatchFile,
       ""},
      {"patch result is not the expected version", v.oldData, std::nullopt, v.patch, true,
       v.newCrc ^ 0x00010000u, kWrongResult, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    std::string installDir = Install().InstallDir();
    if (*c.folder) {
      installDir = Install().Root() + "\\" + c.folder;
      MakeDirectories(installDir);
      Installation::SetInstallPath(installDir);
    }
    const std::string targetPath = installDir + "\\" + kTarget;
    MakeDirectories(installDir + "\\data");
    if (c.installed) WriteFile(targetPath, *c.installed);
    if (c.patched) WriteFile(targetPath + ".patched", *c.patched);
    if (c.shipped) ShipPatch(Install(), *c.shipped);
    Install().WriteShipped(kCopied, "read me");
    std::string action = PatchAction(v.oldCrc, c.newCrc, c.patchFileAttribute);
    if (c.crcAttributes) {
      char crcs[128];
      std::snprintf(crcs, sizeof crcs, c.crcAttributes, v.oldCrc);
      action = "<action type=\"patch\" target=\"" + kTarget + "\" patchFile=\"" + kPatchFile +
               "\" " + crcs + "/>\n";
    }
    Install().WriteScript(UpdateScript(action + CopyAction()));

    const uint32_t current = c.installed ? Crc(*c.installed) : 0;
    std::string body =
        HeadLines(targetPath, v.oldCrc, c.newCrc, current, c.patchFileAttribute ? kPatchFile : "");
    std::string message;
    const std::string newPath = "New Path: '" + targetPath + ".patched'\r\n";
    switch (c.outcome) {
      case kUnexpectedContent:
        message = "'" + targetPath + "' has a CRC of " + Hex(current) + ", was expecting " +
                  Hex(v.oldCrc);
        body += message + "\r\n\r\n";
        break;
      case kUnreadable:
        // Said as what it is, not as a checksum of 0.
        message = "'" + targetPath + "' could not be read: " + SystemText(ERROR_FILE_NOT_FOUND);
        body += message + "\r\n\r\n";
        break;
      case kEngineError:
        message = "The patch '" + kPatchFile + "' could not be applied to '" + targetPath +
                  "': " + c.engineReason;
        body += newPath + "Error applying patch: " + c.engineReason + "\r\n\r\n";
        break;
      case kNoPatchFile:
        body +=
            newPath + "The patch action for '" + kTarget + "' has no 'patchFile' attribute\r\n\r\n";
        break;
      case kWrongResult:
        message = "Patched file '" + targetPath + "' has a CRC of " + Hex(v.newCrc) +
                  ", was expecting " + Hex(c.newCrc);
        body +=
            newPath + "Patch applied, new CRC: " + Hex(v.newCrc) + "\r\n" + message + "\r\n\r\n";
        break;
    }

    // What the check sees stops the run before anything changes; the rest
    // fails in the action, as before.
    std::string checkProblem, checkTold;
    switch (c.outcome) {
      case kUnexpectedContent:
        checkProblem = message;
        checkTold = Localiser::English(Message::UnexpectedVersion, {{"file", kTarget}});
        break;
      case kUnreadable:
        checkProblem = message;
        checkTold = Localiser::English(Message::FileUnreadable, {{"file", kTarget}});
        break;
      case kNoPatchFile:
        checkProblem = "The patch action for '" + kTarget + "' has no 'patchFile' attribute";
        checkTold = Localiser::English(Message::CheckFileProblem, {{"file", kTarget}});
        break;
      case kEngineError:
        if (!c.shipped) {
          checkProblem = "The patch file '" + kPatchFile +
                         "' could not be read: " + SystemText(ERROR_PATH_NOT_FOUND);
          checkTold = Localiser::English(Message::FileUnreadable, {{"file", kPatchFile}});
        } else if (c.shipped->size() < v.patch.size()) {
          // A download broken off anywhere lacks the end of its last stream.
          checkProblem = "The patch file '" + kPatchFile + "' is cut short";
          checkTold = Localiser::English(Message::CheckDamagedFile, {{"file", kPatchFile}});
        }
        break;
      case kWrongResult:
        break;
    }
    const bool stoppedByCheck = !checkProblem.empty();
    const std::string warning =
        c.patched ? "Warning: '" + targetPath + ".patched' is not this updater's: it is left "
                    "alone, and the new version is written elsewhere\r\n"
                  : "";
    if (stoppedByCheck) {
      EXPECT_EQ(StoppedByCheckLog(installDir, warning + checkProblem + "\r\n"), Play());
    } else {
      EXPECT_EQ(StartLines(installDir, CheckLines(warning)) + body, Play());
    }
    const std::vector<MessageBoxRecord>& boxes = player_->MessageBoxes();
    EXPECT_EQ(message.empty() && !stoppedByCheck ? 0u : 1u, boxes.size());
    if (!boxes.empty()) {
      EXPECT_EQ("Error Updating", boxes[0].caption);
      // The box says in the player's words what they can do; the log has the details.
      const std::string actionBox =
          c.outcome == kEngineError   ? Localiser::English(Message::PatchFailed, {{"file", targetPath}})
          : c.outcome == kWrongResult ? Localiser::English(Message::DamagedPackage,
                                                           {{"file", targetPath}})
                                      : message;
      EXPECT_EQ(stoppedByCheck ? CheckBox({checkTold}) : actionBox, boxes[0].text);
      EXPECT_TRUE(boxes[0].hasIcon);
    }

    if (c.installed) {
      EXPECT_TRUE(ReadFile(targetPath) == *c.installed) << "the target was changed";
    } else {
      EXPECT_FALSE(FileExists(targetPath)) << "a target appeared";
    }
    if (!stoppedByCheck && (c.outcome == kEngineError || c.outcome == kWrongResult)) {
      EXPECT_FALSE(FileExists(targetPath + ".patched")) << "an unconfirmed result stayed behind";
    } else if (c.patched) {
      EXPECT_TRUE(ReadFile(targetPath + ".patched") == *c.patched) << "the .patched was changed";
    }
    EXPECT_FALSE(FileExists(installDir + "\\" + kCopied)) << "the copy after the patch ran";
  }
}

// A patch action that ships the whole new file as well: a target that is
// neither version (a modded or damaged file) or is missing gets that file,
// through the same .patched name, checksum and guarded replacement; a whole
// file that is not the promised version, or cannot be read, fails the run and
// leaves the target as it was.
TEST_F(PatchTest, WholeFileStandsInWhereTheTargetCannotBePatched) {
  const Versions& v = GameVersions();
  const std::string kFullFile = "files\\world.pak";
  const std::string modified = "a modded archive the patch was not made for";
  const std::string wrong = v.newData.substr(0, v.newData.size() - 1);
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // nullopt: no target
    std::optional<std::string> shipped;    // the whole file; nullopt: none, nor its folder
  } const cases[] = {
      {"unexpected content", modified, v.newData},
      {"target missing", std::nullopt, v.newData},
      {"whole file is not the new version", modified, wrong},
      {"whole file cannot be read", modified, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    const std::string targetPath = Install().InstalledPath(kTarget);
    MakeDirectories(Install().InstalledPath("data"));
    if (c.installed) WriteFile(targetPath, *c.installed);
    ShipPatch(Install(), v.patch);
    if (c.shipped) {
      MakeDirectories(Install().ShippedPath("files"));
      Install().WriteShipped(kFullFile, *c.shipped);
    }
    Install().WriteShipped(kCopied, "read me");
    std::string action = PatchAction(v.oldCrc, v.newCrc);
    action.insert(action.find(" oldCrc="), " fullFile=\"" + kFullFile + "\"");
    Install().WriteScript(UpdateScript(action + CopyAction()));

    std::string body = HeadLines(targetPath, v.oldCrc, v.newCrc, c.installed ? Crc(*c.installed) : 0) +
                       (c.installed ? "Unexpected content" : "The target is missing") +
                       ", using the whole file '" + kFullFile + "'\r\nNew Path: '" + targetPath +
                       ".patched'\r\n";
    std::string message;
    if (!c.shipped) {
      message = "The whole file '" + kFullFile + "' could not be read: " +
                SystemText(ERROR_PATH_NOT_FOUND);
      body += message + "\r\n\r\n";
    } else if (*c.shipped != v.newData) {
      message = "The whole file '" + kFullFile + "' has a CRC of " + Hex(Crc(*c.shipped)) +
                ", was expecting " + Hex(v.newCrc);
      body += "Whole file copied, new CRC: " + Hex(Crc(*c.shipped)) + "\r\n" + message + "\r\n\r\n";
    } else {
      body += "Whole file copied, new CRC: " + Hex(v.newCrc) + " (confirmed)\r\n" +
              (c.installed ? KeptLine(Install().InstallDir(), targetPath, 1) : std::string()) +
              MovedLines(targetPath) + CopyLines(kCopied, Install().InstalledPath(kCopied), true);
    }

    const std::string log = Play();
    if (message.empty()) {
      EXPECT_EQ(FinishedLog(body), log);
      EXPECT_TRUE(player_->MessageBoxes().empty());
      EXPECT_TRUE(ReadFile(targetPath) == v.newData) << "the target does not hold the new version";
    } else {
      // The check finds the whole file unusable before anything changes.
      EXPECT_EQ(StoppedByCheckLog(Install().InstallDir(), message + "\r\n"), log);
      ASSERT_EQ(1u, player_->MessageBoxes().size());
      EXPECT_EQ("Error Updating", player_->MessageBoxes()[0].caption);
      const Message told = c.shipped ? Message::CheckDamagedFile : Message::FileUnreadable;
      EXPECT_EQ(CheckBox({Localiser::English(told, {{"file", kFullFile}})}),
                player_->MessageBoxes()[0].text);
      EXPECT_TRUE(ReadFile(targetPath) == *c.installed) << "the target was changed";
      EXPECT_FALSE(FileExists(Install().InstalledPath(kCopied))) << "the copy after the patch ran";
    }
    EXPECT_FALSE(FileExists(targetPath + ".patched"));
  }
}

// A target that cannot be replaced stops the replacement after 20 attempts a
// second apart; the old version stays in use, nothing else was changed, and
// the run's own .patched goes. (Under Wine MoveFileEx would replace even a
// read-only file; the updater refuses one as Windows does.) The log and the
// box name the holder where the system's Restart Manager does; Wine's reports
// nobody, so there they say what they said before holders were named.
TEST_F(PatchTest, TargetThatCannotBeReplacedKeepsTheOldVersion) {
  const Versions& v = GameVersions();
  for (const bool heldOpen : {false, true}) {
    SCOPED_TRACE(heldOpen ? "held open without delete sharing" : "read-only");
    NewInstallation();
    const std::string targetPath = Install().InstalledPath(kTarget);
    Install().WriteInstalled(kTarget, v.oldData);
    ShipPatch(Install(), v.patch);
    Install().WriteShipped(kCopied, "read me");
    Install().WriteScript(UpdateScript(PatchAction(v.oldCrc, v.newCrc) + CopyAction()));

    // The game or a virus scanner reading the file: reading stays allowed.
    Handle holder;
    if (heldOpen) {
      holder.Reset(CreateFileA(targetPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(holder) << "could not open " << targetPath;
    } else {
      ASSERT_TRUE(SetFileAttributesA(targetPath.c_str(), FILE_ATTRIBUTE_READONLY));
    }

    std::string attempts;
    for (int attempt = 1; attempt <= 20; ++attempt)
      attempts += std::string(attempt > 1 ? "Retrying...\r\n" : "") + "Keep '" + targetPath +
                  "' as '" + Install().InstallDir() + "\\TARNUNDO\\1.old' failed\r\n";
    std::string log = Play();
    holder.Reset();
    SetFileAttributesA(targetPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    std::string box = player_->MessageBoxes()[0].text;
    // This very test holds the file: where the system names it, that line
    // comes after the attempts and below the box's sentence.
    const std::string named = "'" + targetPath + "' is in use by ";
    const size_t inLog = log.find(named);
    if (heldOpen && inLog != std::string::npos) {
      EXPECT_FALSE(UnderWine()) << "Wine's Restart Manager has started naming holders";
      const std::string line = log.substr(inLog, log.find("\r\n", inLog) + 2 - inLog);
      EXPECT_NE(std::string::npos,
                line.find("(e2e_test.exe, process " + std::to_string(GetCurrentProcessId()) + ")"))
          << line;
      log.erase(inLog, line.size());
      const std::string by = " is in use by ";
      const std::string holders =
          line.substr(line.find(by) + by.size(), line.size() - 2 - line.find(by) - by.size());
      EXPECT_EQ(Localiser::English(Message::FileInUse, {{"file", targetPath}, {"program", holders}}),
                box);
      box = Localiser::English(Message::FileNotReplaced, {{"file", targetPath}});
    }
    EXPECT_EQ(StartLines(Install().InstallDir(), CheckLines()) +
                  HeadLines(targetPath, v.oldCrc, v.newCrc, v.oldCrc) + "New Path: '" + targetPath +
                  ".patched'\r\nPatch applied, new CRC: " + Hex(v.newCrc) + " (confirmed)\r\n" +
                  attempts + "\r\n",
              log);
    EXPECT_EQ("Error Replacing File", player_->MessageBoxes()[0].caption);
    EXPECT_EQ(Localiser::English(Message::FileNotReplaced, {{"file", targetPath}}), box);
    EXPECT_TRUE(player_->MessageBoxes()[0].hasIcon);
    EXPECT_TRUE(ReadFile(targetPath) == v.oldData) << "the target was changed";
    EXPECT_FALSE(FileExists(targetPath + ".patched"));
    EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO")));
    EXPECT_FALSE(FileExists(Install().InstalledPath(kCopied))) << "the copy after the patch ran";
  }
}

// Without the registry value the target would be looked for at the root of
// the drive; the check refuses the patch and the run fails.
TEST_F(PatchTest, MissingInstallFolderFailsThePatch) {
  const Versions& v = GameVersions();
  Installation::RemoveInstallPath();
  ShipPatch(Install(), v.patch);
  Install().WriteShipped(kCopied, "read me");
  Install().WriteScript(UpdateScript(PatchAction(v.oldCrc, v.newCrc) + CopyAction()));

  EXPECT_EQ(StoppedByCheckLog("", "The game's install folder was not found, so '" + kTarget +
                                      "' cannot be patched.\r\n"),
            Play());
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  EXPECT_EQ("Error Updating", player_->MessageBoxes()[0].caption);
  EXPECT_NE(std::string::npos, player_->MessageBoxes()[0].text.find(kTarget))
      << player_->MessageBoxes()[0].text;
}

}  // namespace
}  // namespace tarn_e2e
