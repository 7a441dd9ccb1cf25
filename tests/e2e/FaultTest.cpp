// What a player's machine does to an update: a full disk, a folder that cannot
// be written to, other programs holding the files open, a second updater.
// The disks are small tmpfs filesystems that fault-drives.sh (run by ctest as
// root) maps into the Wine prefix as drive letters; without them those cases
// skip and say why.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "Handle.h"
#include "StandIn.h"

namespace tarn_e2e {
namespace {

const std::string kTarget = "data\\world.pak";
const std::string kPatchFile = "world.pak.patch";
const std::string kCopied = "readme.txt";

// T: holds 4 MiB; R: is S: seen through a read-only mount.
const std::string kFullDrive = "T:";
const std::string kWritableDrive = "S:";
const std::string kReadOnlyDrive = "R:";
constexpr size_t kMiB = size_t(1) << 20;
constexpr DWORD kLongRunMs = 60000;  // 20 attempts a second apart, and the engine

const Versions& SmallVersions() {
  static const Versions v = MakeVersions(7u, 256 * 1024);
  return v;
}

// The old version fits on T:, old and new together do not. A few MiB also
// give a reader time to step in while the result is checksummed.
const Versions& LargeVersions() {
  static const Versions v = MakeVersions(11u, 5 * kMiB / 2);
  return v;
}

std::string PatchAction(const Versions& v) {
  return "<action type=\"patch\" target=\"" + kTarget + "\" patchFile=\"" + kPatchFile +
         "\" oldCrc=\"" + Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n";
}

std::string CopyAction(const std::string& name) {
  return "<action type=\"copy\" source=\"" + name + "\" target=\"" + name + "\"/>\n";
}

std::string StartLines(const std::string& installDir, const std::string& checkLines) {
  return VersionLine() + "Could not load 'Loc.xml'\r\n" TARN_E2E_NOT_CHECKED "Finding target\r\nInstall Path is '" + installDir +
         "'\r\n" + checkLines + "Closing game\r\n";
}

// The line of a run that cannot make its undo folder in `installDir`.
std::string JournalRefusedLine(const std::string& installDir) {
  return "The journal '" + installDir +
         "\\TARNUNDO\\journal' could not be written, so nothing more is changed: its folder "
         "could not be made\r\n";
}

// The patch's lines up to its result having been checked.
std::string ConfirmedLines(const std::string& targetPath, const Versions& v) {
  return "ApplyPatch " + kTarget + " " + kPatchFile + "\r\n(CRC " + Hex(v.oldCrc) + " => " +
         Hex(v.newCrc) + ")\r\nOld Path: '" + targetPath + "'\r\nCurrent CRC: " + Hex(v.oldCrc) +
         "\r\nNew Path: '" + targetPath + ".patched'\r\nPatch applied, new CRC: " + Hex(v.newCrc) +
         " (confirmed)\r\n";
}

// `failures` failed attempts of `line`, each after the first announced as a retry.
std::string FailedAttempts(const std::string& line, int failures) {
  std::string lines;
  for (int attempt = 1; attempt <= failures; ++attempt)
    lines += std::string(attempt > 1 ? "Retrying...\r\n" : "") + line + "\r\n";
  return lines;
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

void ExpectBox(const MessageBoxRecord& box, const std::string& caption, const std::string& text) {
  EXPECT_EQ(caption, box.caption);
  EXPECT_EQ(text, box.text);
  EXPECT_TRUE(box.hasIcon);
}

uint64_t FreeBytes(const std::string& drive) {
  ULARGE_INTEGER free = {};
  if (!GetDiskFreeSpaceExA((drive + "\\").c_str(), &free, nullptr, nullptr)) return 0;
  return free.QuadPart;
}

// Why the drives cannot be used, or "" when they can: T: must be there, and R:
// must show what is written on S: but refuse writes itself.
std::string DrivesMissing() {
  const std::string why = " is not set up: tests/e2e/fault-drives.sh maps it, as root, when ctest runs";
  for (const std::string& drive : {kFullDrive, kWritableDrive, kReadOnlyDrive})
    if (!DirectoryExists(drive + "\\")) return "drive " + drive + why;
  const std::string name = "\\tarn-fault-probe-" + std::to_string(GetCurrentProcessId());
  WriteFile(kWritableDrive + name, "probe");
  const bool seen = FileExists(kReadOnlyDrive + name);
  DeleteFileA((kWritableDrive + name).c_str());
  if (!seen) return "drive R: does not show what is written on S:";
  Handle write(CreateFileA((kReadOnlyDrive + name + "w").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (write) {
    write.Reset();
    DeleteFileA((kWritableDrive + name + "w").c_str());
    return "drive R: can be written to";
  }
  return "";
}

#define SKIP_WITHOUT_FAULT_DRIVES()                                   \
  do {                                                                \
    const std::string missing = DrivesMissing();                      \
    if (!missing.empty()) GTEST_SKIP() << missing;                    \
  } while (false)

class FaultTest : public E2eTest {
 protected:
  // A run the check stopped because the drive is too small for the run's
  // peak: the log names the drive and both sizes; the box says nothing changed.
  void ExpectStoppedForSpace(const std::string& log, const std::string& installDir) {
    const std::string space =
        "There is not enough free space for the update on the drive of '" + installDir + "': ";
    const std::string head = StoppedByCheckLog(installDir, "");
    const std::string start = head.substr(0, head.size() - 2) + space;
    EXPECT_EQ(start, log.substr(0, start.size())) << log;
    const std::string end = " needed\r\n\r\n";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(end, log.substr(log.size() - end.size())) << log;
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    EXPECT_EQ(0u, player_->MessageBoxes()[0].text.find(
                      "The update cannot be applied:\nThere is not enough free space on the "
                      "game's drive. Free "))
        << player_->MessageBoxes()[0].text;
  }

  // A fresh installation whose install folder lies under `parent` (a drive).
  void NewInstallationUnder(const std::string& parent) {
    TearDown();
    install_ = std::make_unique<Installation>(UpdaterExe(), parent);
    player_ = std::make_unique<Player>(install_->UpdaterExe());
  }

  // The install folder as the updater is to see it: on `drive` in place of
  // the one it was written through (the read-only view of S:).
  std::string InstallDirOn(const std::string& drive) {
    const std::string dir = drive + Install().InstallDir().substr(2);
    Installation::SetInstallPath(dir);
    return dir;
  }

  // The end of a run whose patch goes into place and whose copy follows.
  std::string ReplacedAndCopiedLines(const std::string& targetPath) {
    return KeptLine(Install().InstallDir(), targetPath, 1) + "MoveFile to '" + targetPath +
           "' succeeded\r\n\r\n" + CopyLines(kCopied, Install().InstalledPath(kCopied), true) +
           "Done!\r\n";
  }

  // A whole run like Play(), with `duringRun` called once the window shows.
  std::string PlayWith(const std::function<void()>& duringRun) {
    Launch();
    duringRun();
    player_->RunToEnd(kLongRunMs);
    std::string log = player_->Log();
    PressOkAndExpectExit(kAnyExitCode);
    CutEnding(log);
    return log;
  }
};

// The engine cannot write the patched file beside the target: the run ends
// with the engine's reason in the log and a box, the target keeps its bytes,
// and the part-written result goes. A drive too small for the result is
// seen by the check, before anything is written.
TEST_F(FaultTest, PatchResultThatCannotBeWrittenEndsTheRunAndLeavesTheTarget) {
  SKIP_WITHOUT_FAULT_DRIVES();
  struct Case {
    const char* name;
    const std::string& writeDrive;  // where the test lays out the installation
    const std::string& runDrive;    // where the updater finds it
    const Versions& versions;
    std::vector<DWORD> errors;  // whose system text the engine may give as its reason
  } const cases[] = {
      // Windows fails a write that does not fit with ERROR_DISK_FULL. Wine
      // writes what fits and reports success for the short write, which the
      // updater takes for a full disk too.
      {"full disk", kFullDrive, kFullDrive, LargeVersions(), {ERROR_DISK_FULL}},
      // Wine turns a read-only mount's EROFS into ERROR_ACCESS_DENIED, as
      // Windows answers for a folder its ACL closes; a write-protected
      // Windows volume would say ERROR_WRITE_PROTECT.
      {"read-only folder", kWritableDrive, kReadOnlyDrive, SmallVersions(),
       {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Versions& v = c.versions;
    NewInstallationUnder(c.writeDrive);
    Install().WriteInstalled(kTarget, v.oldData);
    const std::string installDir = InstallDirOn(c.runDrive);
    const std::string targetPath = installDir + "\\" + kTarget;
    if (&c.writeDrive == &kFullDrive) {
      const uint64_t free = FreeBytes(kFullDrive);
      ASSERT_LT(free, v.newData.size()) << "the new version would fit on " << kFullDrive;
      ASSERT_GT(free, 64u * 1024) << kFullDrive << " is full before the run";
    }
    Install().WriteShipped(kPatchFile, v.patch);
    Install().WriteShipped(kCopied, "read me");
    Install().WriteScript(UpdateScript(PatchAction(v) + CopyAction(kCopied)));

    const std::string log = Play();
    if (&c.writeDrive == &kFullDrive) {
      // The check sees the drive cannot hold the result beside the target.
      ExpectStoppedForSpace(log, installDir);
      EXPECT_TRUE(ReadFile(Install().InstalledPath(kTarget)) == v.oldData) << "the target was changed";
      EXPECT_FALSE(FileExists(Install().InstalledPath(kTarget) + ".patched"));
      continue;
    }
    const std::string head = StartLines(installDir, CheckLines()) + "ApplyPatch " + kTarget + " " + kPatchFile +
                             "\r\n(CRC " + Hex(v.oldCrc) + " => " + Hex(v.newCrc) +
                             ")\r\nOld Path: '" + targetPath + "'\r\nCurrent CRC: " +
                             Hex(v.oldCrc) + "\r\nNew Path: '" + targetPath + ".patched'\r\n";
    // Where the updater's own folder cannot be made, nothing is changed.
    if (&c.runDrive == &kReadOnlyDrive) {
      const std::string refused =
          "'" + targetPath + "' was not patched: the journal could not be written";
      EXPECT_EQ(head + JournalRefusedLine(installDir) + refused + "\r\n\r\n", log);
      ASSERT_EQ(1u, player_->MessageBoxes().size());
      ExpectBox(player_->MessageBoxes()[0], "Error Updating",
                Localiser::English(Message::FileNotUpdated, {{"file", targetPath}}));
      EXPECT_TRUE(ReadFile(Install().InstalledPath(kTarget)) == v.oldData);
      continue;
    }
    // The engine names the file it could not write after the system's text.
    std::string reason;
    for (const DWORD error : c.errors) {
      reason = SystemText(error) + " " + targetPath + ".patched";
      if (log == head + "Error applying patch: " + reason + "\r\n\r\n") break;
    }
    EXPECT_EQ(head + "Error applying patch: " + reason + "\r\n\r\n", log);
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    ExpectBox(player_->MessageBoxes()[0], "Error Updating",
              Localiser::English(Message::PatchFailed, {{"file", targetPath}}));

    const std::string written = Install().InstalledPath(kTarget);
    EXPECT_TRUE(ReadFile(written) == v.oldData) << "the target was changed";
    EXPECT_FALSE(FileExists(written + ".patched")) << "the part-written result stayed";
    EXPECT_FALSE(FileExists(Install().InstalledPath(kCopied))) << "the run went on";
  }
}

// A copy that cannot be written fails alone: the file it would replace keeps
// its bytes, nothing half-written stays, the run goes on to its end and the
// player is told which files are not up to date. A drive too small for the
// copy is seen by the check, and nothing runs.
TEST_F(FaultTest, CopyThatCannotBeWrittenKeepsTheOldFileAndTheRunGoesOn) {
  SKIP_WITHOUT_FAULT_DRIVES();
  const std::string kPack = "pack.dat";
  const std::string kSmall = "small.txt";
  Noise noise(3u);
  const std::string oldPack = noise.Bytes(kMiB);
  const std::string newPack = noise.Bytes(7 * kMiB / 2);
  struct Case {
    const char* name;
    const std::string& writeDrive;
    const std::string& runDrive;
    bool smallCopyFits;  // the copy after the failed one
  } const cases[] = {
      // The small copy only fits once the failed one's part-written file is gone.
      {"full disk", kFullDrive, kFullDrive, true},
      {"read-only folder", kWritableDrive, kReadOnlyDrive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallationUnder(c.writeDrive);
    Install().WriteInstalled(kPack, oldPack);
    const std::string installDir = InstallDirOn(c.runDrive);
    if (&c.writeDrive == &kFullDrive) {
      ASSERT_LT(FreeBytes(kFullDrive), newPack.size()) << "the new file would fit";
    }
    Install().WriteShipped(kPack, newPack);
    Install().WriteShipped(kSmall, "small");
    Install().WriteScript(UpdateScript(CopyAction(kPack) + CopyAction(kSmall)));

    const std::string packPath = installDir + "\\" + kPack;
    const std::string smallPath = installDir + "\\" + kSmall;
    if (&c.writeDrive == &kFullDrive) {
      ExpectStoppedForSpace(Play(), installDir);
      EXPECT_TRUE(ReadFile(Install().InstalledPath(kPack)) == oldPack) << "the old file was changed";
      EXPECT_FALSE(FileExists(Install().InstalledPath(kSmall)));
      continue;
    }
    // Where the updater's own folder cannot be made, nothing is changed.
    const std::string refused = "the journal could not be written";
    std::string packLines = CopyLines(kPack, packPath, false, refused);
    packLines.insert(packLines.find("Copy failed"), JournalRefusedLine(installDir));
    EXPECT_EQ(StartLines(installDir, CheckLines()) + packLines +
                  CopyLines(kSmall, smallPath, c.smallCopyFits, c.smallCopyFits ? "" : refused) +
                  "Done!\r\n",
              Play());
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    ExpectBox(player_->MessageBoxes()[0], "Error Updating",
              "These files could not be copied:\n" + packPath + "\n" +
                  (c.smallCopyFits ? "" : smallPath + "\n") +
                  "\nThe game may not be fully up to date. Run the update again.");

    EXPECT_TRUE(ReadFile(Install().InstalledPath(kPack)) == oldPack) << "the old file was changed";
    EXPECT_FALSE(FileExists(Install().InstalledPath(kPack + ".copying")));
    EXPECT_EQ(c.smallCopyFits, FileExists(Install().InstalledPath(kSmall)));
  }
}

// Another program fills the disk once the check has passed: the copy that
// no longer fits fails alone, its log line gives the system's reason, and
// the run goes on. The first copy's destination is held a while, so that
// the disk is filled while the run waits for it.
TEST_F(FaultTest, CopyThatTheDiskNoLongerHoldsSaysWhy) {
  SKIP_WITHOUT_FAULT_DRIVES();
  const std::string kHeld = "held.txt";
  const std::string kLarge = "large.dat";
  NewInstallationUnder(kFullDrive);
  Install().WriteInstalled(kHeld, "old");
  Install().WriteShipped(kHeld, "new");
  Install().WriteShipped(kLarge, Noise(5u).Bytes(kMiB));
  Install().WriteScript(UpdateScript(CopyAction(kHeld) + CopyAction(kLarge)));
  const std::string heldPath = Install().InstalledPath(kHeld);
  const std::string largePath = Install().InstalledPath(kLarge);
  const std::string filler = kFullDrive + "\\filler-" + std::to_string(GetCurrentProcessId());
  struct Removed {
    const std::string& path;
    ~Removed() { DeleteFileA(path.c_str()); }
  } removed{filler};

  // Read, but neither renamed over nor deleted, as a launcher might.
  Handle holder(CreateFileA(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder) << "could not open " << heldPath;
  const std::string log = PlayWith([&] {
    ASSERT_TRUE(player_->WaitForLog("Retrying...")) << player_->Log();
    const uint64_t free = FreeBytes(kFullDrive);
    ASSERT_GT(free, kMiB) << kFullDrive << " cannot hold the large copy from the start";
    WriteFile(filler, std::string(size_t(free - 64 * 1024), 'f'));
    holder.Reset();
  });

  const std::string failed = "Dest: " + largePath + "\r\nCopy failed: " +
                             SystemText(ERROR_DISK_FULL) + "\r\n\r\nDone!\r\n";
  EXPECT_EQ(2u, exitCode_) << "a copy that did not come about";
  ASSERT_GE(log.size(), failed.size()) << log;
  EXPECT_EQ(failed, log.substr(log.size() - failed.size())) << log;
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  ExpectBox(player_->MessageBoxes()[0], "Error Updating",
            "These files could not be copied:\n" + largePath +
                "\n\nThe game may not be fully up to date. Run the update again.");
  EXPECT_EQ("new", ReadFile(heldPath));
  EXPECT_FALSE(FileExists(largePath));
  EXPECT_FALSE(FileExists(largePath + ".copying"));
}

// Many small files on a small drive: each takes a whole cluster, and the
// journal grows by a line a change. Counted in bytes alone, 400 results of
// 200 bytes asked for 1,128,576 bytes with 1,130,496 free, passed the check,
// and the disk filled at the 271st patch; counted in clusters, the check
// refuses the update and nothing changes.
TEST_F(FaultTest, ManySmallFilesAreCountedInWholeClusters) {
  SKIP_WITHOUT_FAULT_DRIVES();
  NewInstallationUnder(kFullDrive);
  constexpr int kFiles = 400;
  std::string actions;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%03d.dat", i);
    const std::string oldData = std::string(name) + " 1.0";
    std::string newData = Noise(uint32_t(i + 1)).Bytes(200);
    Install().WriteInstalled(name, oldData);
    Install().WriteShipped(std::string(name) + ".patch", MakePatch(oldData, newData));
    actions += "<action type=\"patch\" target=\"" + std::string(name) + "\" patchFile=\"" +
               name + ".patch\" oldCrc=\"" + Hex(Crc(oldData)) + "\" newCrc=\"" +
               Hex(Crc(newData)) + "\"/>\n";
  }
  Install().WriteScript(UpdateScript(actions));
  const std::string filler = kFullDrive + "\\filler-" + std::to_string(GetCurrentProcessId());
  struct Removed {
    const std::string& path;
    ~Removed() { DeleteFileA(path.c_str()); }
  } removed{filler};
  constexpr uint64_t kFree = 1130496;
  const uint64_t free = FreeBytes(kFullDrive);
  ASSERT_GT(free, kFree) << kFullDrive << " is too full for the case";
  WriteFile(filler, std::string(size_t(free - kFree), 'f'));
  ASSERT_EQ(kFree, FreeBytes(kFullDrive));

  ExpectStoppedForSpace(Play(), Install().InstallDir());
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%03d.dat", i);
    EXPECT_EQ(std::string(name) + " 1.0", ReadFile(Install().InstalledPath(name)));
    EXPECT_FALSE(FileExists(Install().InstalledPath(name) + ".patched"));
  }
  EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO")));
}

// Another program holding the target open (the game, a virus scanner) holds
// up its replacement: once it lets go the retries succeed; while it holds on
// the old version stays whole, also after it lets go. A holder without delete
// sharing that never lets go is PatchTest's case.
TEST_F(FaultTest, HeldTargetIsReplacedOnceLetGoAndKeptWhileHeld) {
  const Versions& v = SmallVersions();
  constexpr DWORD kWithoutDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr DWORD kWithDelete = kWithoutDelete | FILE_SHARE_DELETE;
  struct Case {
    const char* name;
    DWORD share;
    bool letsGo;  // after about 3 s, or only once the run is over
  } const cases[] = {
      {"held without delete sharing, then let go", kWithoutDelete, true},
      // A plain DeleteFile of a file such a holder shares for deletion
      // "succeeds", yet the file stays until the holder closes it (Wine, and
      // Windows before the POSIX deletion of Windows 10 1809 on NTFS): the
      // rename onto it fails and the old version vanishes later. The
      // deletion has to wait for the holder instead.
      {"held with delete sharing, then let go", kWithDelete, true},
      {"held with delete sharing for good", kWithDelete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    const std::string targetPath = Install().InstalledPath(kTarget);
    Install().WriteInstalled(kTarget, v.oldData);
    Install().WriteShipped(kPatchFile, v.patch);
    Install().WriteShipped(kCopied, "read me");
    Install().WriteScript(UpdateScript(PatchAction(v) + CopyAction(kCopied)));

    Handle holder(CreateFileA(targetPath.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder) << "could not open " << targetPath;
    // A holder that allows deletion lets the old file have its second name,
    // then holds up the rename over it (under Wine; Windows before the POSIX
    // renames of Windows 10 1809 too).
    const bool deletable = (c.share & FILE_SHARE_DELETE) != 0;
    const std::string kept = KeptLine(Install().InstallDir(), targetPath, 1);
    const std::string failed =
        deletable ? "MoveFile to '" + targetPath + "' failed"
                  : kept.substr(0, kept.size() - std::strlen("succeeded\r\n")) + "failed";
    const std::string log = PlayWith([&] {
      if (!c.letsGo) return;
      EXPECT_TRUE(player_->WaitForLog(failed)) << "the replacement did not wait for the holder";
      Sleep(3000);
      holder.Reset();
    });
    holder.Reset();

    const std::string head = StartLines(Install().InstallDir(), CheckLines()) +
                             ConfirmedLines(targetPath, v) + (deletable ? kept : "");
    const std::string replaced = ReplacedAndCopiedLines(targetPath);
    if (c.letsGo) {
      const int failures = Count(log, failed);
      EXPECT_GE(failures, 2);
      EXPECT_LE(failures, 6);
      EXPECT_EQ(head + FailedAttempts(failed, failures) + "Retrying...\r\n" +
                    (deletable ? replaced.substr(kept.size()) : replaced),
                log);
      EXPECT_TRUE(player_->MessageBoxes().empty());
      EXPECT_TRUE(ReadFile(targetPath) == v.newData) << "the target does not hold the new version";
      EXPECT_FALSE(FileExists(targetPath + ".patched"));
    } else {
      // Only the old file's second name is taken back: it never left its place.
      EXPECT_EQ(head + FailedAttempts(failed, 20) + "\r\nPutting back what this update changed\r\n"
                    "Put back '" + targetPath + "'\r\nEvery file was put back as it was\r\n\r\n" +
                    LogPathLine(Install().ShippedPath("TarnUpdater.log")),
                log);
      ASSERT_EQ(2u, player_->MessageBoxes().size());
      ExpectBox(player_->MessageBoxes()[0], "Error Replacing File",
                Localiser::English(Message::FileNotReplaced, {{"file", targetPath}}));
      EXPECT_EQ("The update failed, so every file it changed was put back as it was. You can run the update again.",
                player_->MessageBoxes()[1].text);
      // Checked with the holder gone: a deletion left pending would only now take effect.
      EXPECT_TRUE(FileExists(targetPath)) << "the old version vanished once the holder let go";
      if (FileExists(targetPath)) {
        EXPECT_TRUE(ReadFile(targetPath) == v.oldData);
      }
      EXPECT_FALSE(FileExists(targetPath + ".patched"));
      EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO"))) << "the undo folder stayed";
      EXPECT_FALSE(FileExists(Install().InstalledPath(kCopied))) << "the run went on";
    }
  }
}

// A reader that allows no writers (a virus scanner, an indexer) opens the new
// file the moment the engine has closed it: putting it on the disk waits for
// the reader, and while the reader holds on the old version stays in use.
TEST_F(FaultTest, ReaderOfTheNewFileDelaysItsFlush) {
  const Versions& v = LargeVersions();
  for (const bool letsGo : {true, false}) {
    SCOPED_TRACE(letsGo ? "reader lets go after about 3 s" : "reader holds on");
    NewInstallation();
    const std::string targetPath = Install().InstalledPath(kTarget);
    const std::string temporaryPath = targetPath + ".patched";
    Install().WriteInstalled(kTarget, v.oldData);
    Install().WriteShipped(kPatchFile, v.patch);
    Install().WriteShipped(kCopied, "read me");
    Install().WriteScript(UpdateScript(PatchAction(v) + CopyAction(kCopied)));

    // Such an open succeeds only once no one has the file open for writing:
    // the engine has finished it and the updater is checksumming it.
    Handle reader;
    std::thread watcher([&] {
      for (const DWORD start = GetTickCount(); !reader && GetTickCount() - start < 30000;)
        reader.Reset(CreateFileA(temporaryPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    });
    const std::string failed = "Flush '" + temporaryPath + "' failed";
    const std::string log = PlayWith([&] {
      watcher.join();
      EXPECT_TRUE(reader) << "the new file never became readable";
      if (!letsGo) return;
      EXPECT_TRUE(player_->WaitForLog(failed)) << "the flush did not meet the reader";
      Sleep(3000);
      reader.Reset();
    });
    reader.Reset();

    const std::string head = StartLines(Install().InstallDir(), CheckLines()) + ConfirmedLines(targetPath, v);
    if (letsGo) {
      const int failures = Count(log, failed);
      EXPECT_GE(failures, 2);
      EXPECT_LE(failures, 6);
      EXPECT_EQ(head + FailedAttempts(failed, failures) + "Retrying...\r\n" +
                    ReplacedAndCopiedLines(targetPath),
                log);
      EXPECT_TRUE(player_->MessageBoxes().empty());
      EXPECT_TRUE(ReadFile(targetPath) == v.newData) << "the target does not hold the new version";
      EXPECT_FALSE(FileExists(temporaryPath));
    } else {
      EXPECT_EQ(head + FailedAttempts(failed, 20) + "'" + temporaryPath +
                    "' could not be written to the disk\r\n\r\n" +
                    LogPathLine(Install().ShippedPath("TarnUpdater.log")),
                log);
      ASSERT_EQ(1u, player_->MessageBoxes().size());
      ExpectBox(player_->MessageBoxes()[0], "Error Replacing File",
                Localiser::English(Message::FileNotReplaced, {{"file", targetPath}}));
      EXPECT_TRUE(ReadFile(targetPath) == v.oldData) << "the target was changed";
      EXPECT_TRUE(ReadFile(temporaryPath) == v.newData) << "the confirmed new version went";
      EXPECT_FALSE(FileExists(Install().InstalledPath(kCopied))) << "the run went on";
    }
  }
}

// An updater started from a folder it cannot write to (a CD, a read-only
// share) keeps its log in the user's temporary folder and says so at the end
// of a failed run.
TEST_F(FaultTest, LogGoesToTheTemporaryFolderWhereTheUpdaterFolderIsReadOnly) {
  SKIP_WITHOUT_FAULT_DRIVES();
  const std::string folder = "\\" + Install().UniqueName("tarn-log");
  MakeDirectories(kWritableDrive + folder);
  ASSERT_TRUE(CopyFileA(Install().UpdaterExe().c_str(), (kWritableDrive + folder + "\\TarnUpdater.exe").c_str(), FALSE));
  // No script: the run fails at once.
  char temp[MAX_PATH + 1] = {};
  ASSERT_NE(0u, GetTempPathA(sizeof temp, temp));
  const std::string tempLog = std::string(temp) + "TarnUpdater.log";
  const std::string tempPrevious = std::string(temp) + "TarnUpdater.previous.log";
  DeleteFileA(tempLog.c_str());
  DeleteFileA(tempPrevious.c_str());

  Player player(kReadOnlyDrive + folder + "\\TarnUpdater.exe");
  player.Start(Install().ElsewhereDir());
  player.WaitForWindow();
  player.RunToEnd();
  const std::string log = player.Log();
  player.PressOk();
  EXPECT_TRUE(player.WaitForExit());

  EXPECT_EQ(VersionLine() + "Could not load 'Loc.xml'\r\n" TARN_E2E_NOT_CHECKED "Could not load 'UpdaterScript.xml'\r\n" +
                LogPathLine(tempLog) + Ended(Message::EndNothingChanged),
            log);
  ASSERT_EQ(1u, player.MessageBoxes().size());
  EXPECT_EQ("Error Updating", player.MessageBoxes()[0].caption);
  EXPECT_TRUE(FileExists(tempLog) && ReadFile(tempLog) == LogFileOf(log)) << "the log file is not the window's";
  EXPECT_FALSE(FileExists(kWritableDrive + folder + "\\TarnUpdater.log"));
  DeleteFileA(tempLog.c_str());
  DeleteFileA(tempPrevious.c_str());
  RemoveTree(kWritableDrive + folder);
}

// Two updaters on one installation would patch the same files through the
// same temporary names. The second one started says so and leaves, before it
// shows its window or touches anything; the first runs the update alone.
TEST_F(FaultTest, OnlyOneUpdaterRunsAtATime) {
  const Versions& v = SmallVersions();
  for (const bool gameHoldsTheFirst : {false, true}) {
    SCOPED_TRACE(gameHoldsTheFirst ? "second started while the first waits for the game"
                                   : "both started together");
    NewInstallation();
    const std::string targetPath = Install().InstalledPath(kTarget);
    Install().WriteInstalled(kTarget, v.oldData);
    Install().WriteShipped(kPatchFile, v.patch);
    Install().WriteShipped(kCopied, "read me");
    Install().WriteScript(UpdateScript(PatchAction(v) + CopyAction(kCopied)));

    Player first(Install().UpdaterExe());
    Player second(Install().UpdaterExe());
    StandInGame game(StandInExe());
    Player* winner = &first;
    Player* loser = &second;
    HWND box = nullptr;
    if (gameHoldsTheFirst) {
      const std::string marker = Install().Root() + "\\game-closed.txt";
      game.Start(marker, 4000);
      first.Start(Install().ElsewhereDir());
      first.WaitForWindow();
      ASSERT_TRUE(first.WaitForLog("Closing game\r\n"));
      second.Start(Install().ElsewhereDir());
      box = second.WaitForMessageBox();
      EXPECT_EQ(StartLines(Install().InstallDir(), CheckLines()), first.Log()) << "the first run did not wait";
    } else {
      // Which of the two gets there first is up to the system.
      first.Start(Install().ElsewhereDir());
      second.Start(Install().ElsewhereDir());
      for (const DWORD start = GetTickCount(); !box && GetTickCount() - start < 15000; Sleep(20)) {
        if ((box = first.FindMessageBox()) != nullptr) std::swap(winner, loser);
        else box = second.FindMessageBox();
      }
    }
    ASSERT_TRUE(box) << "neither updater said another one is running";
    EXPECT_EQ(nullptr, Player::FindProgressWindow(loser->ProcessId())) << "the second updater showed its window";
    ExpectBox(Player::ReadMessageBox(box), "Tarn Updater",
              "An update is already running. Let it finish, then start the updater again if "
              "the game still needs updating.");
    Player::DismissMessageBox(box);
    ASSERT_TRUE(loser->WaitForExit());
    EXPECT_EQ(5u, loser->ExitCode());

    winner->WaitForWindow();
    winner->RunToEnd();
    EXPECT_EQ(StartLines(Install().InstallDir(), CheckLines()) + ConfirmedLines(targetPath, v) +
                  ReplacedAndCopiedLines(targetPath) + Ended(Message::EndUpToDate),
              winner->Log());
    EXPECT_TRUE(winner->MessageBoxes().empty());
    const std::string winnerLog = winner->Log();
    winner->PressOk();
    ASSERT_TRUE(winner->WaitForExit());
    EXPECT_EQ(0u, winner->ExitCode());
    // The updater turned away never touched the log of the one that ran.
    EXPECT_TRUE(ReadFile(Install().ShippedPath("TarnUpdater.log")) == LogFileOf(winnerLog));
    EXPECT_FALSE(FileExists(Install().ShippedPath("TarnUpdater.previous.log")));
    EXPECT_TRUE(ReadFile(targetPath) == v.newData) << "the target does not hold the new version";
    EXPECT_FALSE(FileExists(targetPath + ".patched"));
    EXPECT_EQ("read me", ReadFile(Install().InstalledPath(kCopied)));
  }
}

// Three patches and a copy into folders the installation lacks, the third
// target held by another program that allows reading (so the check passes)
// past every attempt: the two replaced targets are put back, the copied file
// and its new folders go, nothing of the run stays, and the player is told.
TEST_F(FaultTest, ALateFailurePutsEveryFileBack) {
  const std::vector<std::string> targets = {"a.dat", "data\\b.dat", "data\\c.dat"};
  const std::string copied = "maps\\north\\north.map";
  std::vector<Versions> versions;
  std::string actions;
  for (size_t i = 0; i < targets.size(); ++i) {
    versions.push_back(MakeVersions(31u + uint32_t(i), 128 * 1024));
    const Versions& v = versions.back();
    Install().WriteInstalled(targets[i], v.oldData);
    const std::string patch = "p" + std::to_string(i) + ".patch";
    Install().WriteShipped(patch, v.patch);
    actions += "<action type=\"patch\" target=\"" + targets[i] + "\" patchFile=\"" + patch +
               "\" oldCrc=\"" + Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n";
    if (i == 1)
      actions += "<action type=\"copy\" source=\"north.map\" target=\"" + copied + "\"/>\n";
  }
  Install().WriteShipped("north.map", "the north");
  Install().WriteScript(UpdateScript(actions));
  const std::string heldPath = Install().InstalledPath(targets[2]);
  Handle holder(CreateFileA(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder) << "could not open " << heldPath;

  const std::string log = PlayWith([] {});
  holder.Reset();
  EXPECT_EQ(3u, exitCode_) << "every file put back";

  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_TRUE(ReadFile(Install().InstalledPath(targets[i])) == versions[i].oldData)
        << targets[i] << " was not put back";
    EXPECT_FALSE(FileExists(Install().InstalledPath(targets[i]) + ".patched"));
  }
  EXPECT_FALSE(FileExists(Install().InstalledPath(copied)));
  EXPECT_FALSE(FileExists(Install().InstalledPath("maps"))) << "the new folders stayed";
  EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO"))) << "the undo folder stayed";
  const std::string putBack =
      "Putting back what this update changed\r\nDeleteFile '" + Install().InstalledPath(copied) +
      "' succeeded\r\nRemoved the folder '" + Install().InstalledPath("maps\\north") +
      "'\r\nRemoved the folder '" + Install().InstalledPath("maps") + "'\r\nPut back '" +
      Install().InstalledPath(targets[1]) + "'\r\nPut back '" + Install().InstalledPath(targets[0]) +
      "'\r\nEvery file was put back as it was\r\n\r\n";
  EXPECT_NE(std::string::npos, log.find(putBack)) << log;
  ASSERT_EQ(2u, player_->MessageBoxes().size());
  ExpectBox(player_->MessageBoxes()[0], "Error Replacing File",
            Localiser::English(Message::FileNotReplaced, {{"file", heldPath}}));
  ExpectBox(player_->MessageBoxes()[1], "Error Updating",
            "The update failed, so every file it changed was put back as it was. You can run the update again.");
}

// Another program fills the drive while the run waits for the game to close,
// after the check found room: the third patch's result no longer fits, and
// the two targets already replaced are put back. The patches are in the zstd
// format, so the engine fails part-way through its frames.
TEST_F(FaultTest, ADiskFilledDuringTheRunPutsEveryFileBack) {
  SKIP_WITHOUT_FAULT_DRIVES();
  NewInstallationUnder(kFullDrive);
  const std::vector<std::string> targets = {"a.dat", "b.dat", "c.dat"};
  std::vector<Versions> versions;
  std::string actions;
  for (size_t i = 0; i < targets.size(); ++i) {
    versions.push_back(MakeVersions(41u + uint32_t(i), 256 * 1024));
    Versions& v = versions.back();
    v.patch = MakeZstdPatch(v.oldData, v.newData);
    Install().WriteInstalled(targets[i], v.oldData);
    const std::string patch = "p" + std::to_string(i) + ".patch";
    Install().WriteShipped(patch, v.patch);
    actions += "<action type=\"patch\" target=\"" + targets[i] + "\" patchFile=\"" + patch +
               "\" oldCrc=\"" + Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n";
  }
  Install().WriteScript(UpdateScript(actions));
  const std::string filler = kFullDrive + "\\filler.bin";
  StandInGame game(StandInExe());
  game.Start(Install().Root() + "\\game-closed.txt", 3000);

  const std::string log = PlayWith([&] {
    ASSERT_TRUE(player_->WaitForLog("Closing game\r\n"));
    // Room for the first two results and the journal, not for the third.
    const uint64_t free = FreeBytes(kFullDrive);
    const uint64_t keep = versions[0].newData.size() + versions[1].newData.size() + 64 * 1024;
    ASSERT_GT(free, keep + versions[2].newData.size()) << "the check should have found room";
    WriteFile(filler, std::string(static_cast<size_t>(free - keep), 'F'));
  });
  DeleteFileA(filler.c_str());

  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_TRUE(ReadFile(Install().InstalledPath(targets[i])) == versions[i].oldData)
        << targets[i] << " was not put back";
    EXPECT_FALSE(FileExists(Install().InstalledPath(targets[i]) + ".patched"));
  }
  EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO"))) << "the undo folder stayed";
  EXPECT_EQ(3u, exitCode_) << "every file put back";
  // Under Wine the write that no longer fits is short without an error:
  // still a full disk, never "Success."
  EXPECT_NE(std::string::npos, log.find("Error applying patch: " + SystemText(ERROR_DISK_FULL)))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("Put back '" + Install().InstalledPath(targets[1]) + "'\r\nPut back '" +
                     Install().InstalledPath(targets[0]) +
                     "'\r\nEvery file was put back as it was\r\n"))
      << log;
  ASSERT_EQ(2u, player_->MessageBoxes().size());
  ExpectBox(player_->MessageBoxes()[1], "Error Updating",
            "The update failed, so every file it changed was put back as it was. You can run the update again.");
}

}  // namespace
}  // namespace tarn_e2e
