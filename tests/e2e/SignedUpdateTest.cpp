// An updater stamped with its publisher's key, on packages as the publisher
// signed them and as others may have changed them on the way.
#include "core/Localiser.h"
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "core/KeySlot.h"
#include "tests/support/ForcedCrc.h"
#include "tests/support/TestPublisher.h"

namespace tarn_e2e {
namespace {

using SignedUpdateTest = E2eTest;

const char kRefused[] =
    "This update is not signed by the publisher of this updater, so it was not applied. "
    "Nothing has been changed. Download the update again from the publisher.";

// Writes the key after the slot's marker, as tarn-pack does.
void Stamp(const std::string& exe, const PublisherKey& key) {
  std::string bytes = ReadFile(exe);
  const std::string marker(TARN_KEY_SLOT_MARKER, kKeySlotMarkerSize);
  const size_t at = bytes.find(marker);
  ASSERT_NE(std::string::npos, at) << "no key slot in " << exe;
  ASSERT_EQ(std::string::npos, bytes.find(marker, at + 1)) << "two key slots";
  bytes.replace(at + marker.size(), key.size(), reinterpret_cast<const char*>(key.data()),
                key.size());
  WriteFile(exe, bytes);
}

// A patch of world.pak with its whole new file, and a new file copied.
struct SignedPackage {
  Versions pak = MakeVersions(41u, 96 * 1024);
  std::string added = "added in 1.1";
  // What comes before the actions: the release the package brings.
  std::string head;
  std::string Script() const {
    return UpdateScript(
        head +
        "<action type=\"patch\" target=\"world.pak\" patchFile=\"patches\\world.pak.bsdiff\" "
        "fullFile=\"files\\world.pak\" oldCrc=\"" + Hex(pak.oldCrc) + "\" newCrc=\"" +
        Hex(pak.newCrc) + "\" sha256=\"" + Sha256Of(pak.patch) + "\" fullSha256=\"" +
        Sha256Of(pak.newData) + "\" newSha256=\"" + Sha256Of(pak.newData) + "\"/>\n"
        "<action type=\"copy\" source=\"files\\added.dat\" target=\"added.dat\" sha256=\"" +
        Sha256Of(added) + "\"/>\n");
  }
};

// Lays the package with one thing about it changed ("" for none).
void Lay(Installation& install, const SignedPackage& package, const TestPublisher& publisher,
         const std::string& change) {
  const TestPublisher stranger(99);
  Stamp(install.UpdaterExe(), publisher.Key());
  install.WriteInstalled("world.pak", package.pak.oldData);
  MakeDirectories(install.ShippedPath("patches"));
  MakeDirectories(install.ShippedPath("files"));
  std::string patch = package.pak.patch, whole = package.pak.newData;
  if (change == "patch") patch[patch.size() / 2] ^= 1;
  if (change == "whole") whole[0] ^= 1;
  install.WriteShipped("patches\\world.pak.bsdiff", patch);
  install.WriteShipped("files\\world.pak", whole);
  install.WriteShipped("files\\added.dat", package.added);
  std::string script = package.Script();
  const std::string signature = (change == "key" ? stranger : publisher).Sign(script);
  if (change == "script") script[script.find("added.dat")] = 'A';
  install.WriteScript(script);
  if (change != "no signature") install.WriteShipped("UpdaterScript.sig", signature);
}

TEST_F(SignedUpdateTest, ASignedPackageRunsToTheEnd) {
  const SignedPackage package;
  const TestPublisher publisher(7);
  Lay(Install(), package, publisher, "");
  const std::string log = Play();
  EXPECT_EQ(0u, log.find(VersionLine() + "Could not load 'Loc.xml'\r\nThe update is signed by the publisher of "
                         "this updater\r\nFinding target\r\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == package.pak.newData);
  EXPECT_EQ(package.added, ReadFile(Install().InstalledPath("added.dat")));
}

// Each ends before the game is asked to close, with the box, nothing changed.
TEST_F(SignedUpdateTest, AnythingChangedSinceSigningStopsTheRunAtOnce) {
  const SignedPackage package;
  const TestPublisher publisher(7);
  struct Case {
    const char* change;
    std::string problem;  // empty: the script's signature is refused
  };
  const std::vector<Case> cases = {
      {"script", ""},
      {"no signature", ""},
      {"key", ""},
      {"patch", "The patch file 'patches\\world.pak.bsdiff' is not the file the publisher shipped "
                "(its SHA-256 differs)"},
      // Read only by a run that uses it: for a world.pak of no version the update knows.
      {"whole", "The whole file 'files\\world.pak' is not the file the publisher shipped (its "
                "SHA-256 differs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    NewInstallation();
    Lay(Install(), package, publisher, c.change);
    const std::string installed = c.change == std::string("whole") ? "modded" : package.pak.oldData;
    Install().WriteInstalled("world.pak", installed);
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed);

    const std::string log = Play();
    ASSERT_EQ(1u, player_->MessageBoxes().size()) << log;
    if (c.problem.empty()) {
      EXPECT_EQ(kRefused, player_->MessageBoxes()[0].text);
      EXPECT_EQ(std::string::npos, log.find("Finding target")) << log;
    } else {
      std::string expected = StoppedByCheckLog(Install().InstallDir(), c.problem + "\r\n");
      expected.replace(expected.find(TARN_E2E_NOT_CHECKED), strlen(TARN_E2E_NOT_CHECKED),
                       "The update is signed by the publisher of this updater\r\n");
      EXPECT_EQ(expected, log);
      const std::string file = c.problem.substr(c.problem.find('\'') + 1,
                                                c.problem.find("' is not") - c.problem.find('\'') - 1);
      EXPECT_EQ(CheckBox({Localiser::English(Message::CheckFileProblem, {{"file", file}})}),
                player_->MessageBoxes()[0].text);
    }
    EXPECT_FALSE(FileExists(closed)) << "the game was asked to close";
    EXPECT_FALSE(game.WaitForExit(0)) << "the game is gone";
    EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == installed);
    EXPECT_FALSE(FileExists(Install().InstalledPath("added.dat")));
  }
}

// Another program of the player's tries to put its own patch file in place
// while the updater waits for the game to close, after the check: the file is
// held, so every way of changing it fails, and the update uses the one it
// checked.
TEST_F(SignedUpdateTest, AShippedFileCannotBeSwappedAfterTheCheck) {
  const SignedPackage package;
  const TestPublisher publisher(7);
  Lay(Install(), package, publisher, "");
  const std::string patch = Install().ShippedPath("patches\\world.pak.bsdiff");
  const std::string other = Install().ShippedPath("patches\\other.bsdiff");
  WriteFile(other, MakeVersions(42u, 96 * 1024).patch);
  StandInGame game(StandInExe());
  const std::string closed = Install().Root() + "\\closed.marker";
  game.Start(closed, 3000);  // lingers once asked, as a game saving its state

  Player& player = Launch();
  for (int i = 0; i < 1000 && !FileExists(closed); ++i) Sleep(10);
  ASSERT_TRUE(FileExists(closed)) << "the game was never asked to close";
  EXPECT_FALSE(MoveFileExA(other.c_str(), patch.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileA(patch.c_str()));
  EXPECT_FALSE(MoveFileA(patch.c_str(), (patch + ".old").c_str()));
  const std::string folder = Install().ShippedPath("patches");
  EXPECT_FALSE(MoveFileA(folder.c_str(), (folder + ".old").c_str())) << "its folder was renamed";
  const std::string program = Install().ShippedDir();
  EXPECT_FALSE(MoveFileA(program.c_str(), (program + ".old").c_str()))
      << "the updater's folder was renamed";
  const HANDLE writer = CreateFileA(patch.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Readers are still welcome: a scanner, the player looking.
  const HANDLE reader = CreateFileA(patch.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  player.RunToEnd(60000);
  EXPECT_TRUE(player.MessageBoxes().empty());
  EXPECT_NE(std::string::npos, player.Log().find("Done!\r\n")) << player.Log();
  EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == package.pak.newData);
  PressOkAndExpectExit();
  EXPECT_TRUE(ReadFile(patch) == package.pak.patch);
}

// An older signed package, genuine as it is, would take the game back: the
// updater refuses it before asking the game to close. The same release again
// is a repair; a newer one is recorded.
TEST_F(SignedUpdateTest, AnOlderReleaseIsRefusedWithTheGameLeftRunning) {
  const TestPublisher publisher(7);
  SignedPackage older;
  older.head = "<release name=\"1.1\" order=\"11\"/>\n";
  Lay(Install(), older, publisher, "");
  Installation::SetRecordedRelease("1.2", 12);
  std::string name;
  uint32_t order = 0;
  {  // the game is ended as it goes
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed);

    const std::string log = Play();
    ASSERT_EQ(1u, player_->MessageBoxes().size()) << log;
    EXPECT_NE(std::string::npos, log.find("This update would bring Orlith back to 1.1; it is at 1.2.\r\n"))
        << log;
    EXPECT_EQ(CheckBox({Localiser::English(Message::OlderRelease)}),
              player_->MessageBoxes()[0].text);
    EXPECT_FALSE(FileExists(closed)) << "the game was asked to close";
    EXPECT_FALSE(game.WaitForExit(0)) << "the game is gone";
    EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == older.pak.oldData);
    EXPECT_FALSE(FileExists(Install().InstalledPath("added.dat")));
    ASSERT_TRUE(Installation::RecordedRelease(name, order));
    EXPECT_EQ("1.2", name);
    EXPECT_EQ(12u, order);
  }

  struct Case {
    const char* head;
    const char* recordedAfter;
    uint32_t orderAfter;
  } const cases[] = {
      {"<release name=\"1.2\" order=\"12\"/>\n", "1.2", 12},
      {"<release name=\"1.3 \xce\xb2\" order=\"13\"/>\n", "1.3 \xce\xb2", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    NewInstallation();
    SignedPackage package;
    package.head = c.head;
    Lay(Install(), package, publisher, "");
    Installation::SetRecordedRelease("1.2", 12);
    const std::string applied = Play();
    EXPECT_NE(std::string::npos, applied.find("Done!\r\n")) << applied;
    EXPECT_TRUE(player_->MessageBoxes().empty());
    EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == package.pak.newData);
    ASSERT_TRUE(Installation::RecordedRelease(name, order));
    EXPECT_EQ(c.recordedAfter, name);
    EXPECT_EQ(c.orderAfter, order);
  }
}

// A recorded order that is not a REG_DWORD of four bytes is no record: the
// installation is taken as it is, and the run records its release over it.
TEST_F(SignedUpdateTest, AMalformedRecordedOrderIsTakenAsNoRecord) {
  const TestPublisher publisher(7);
  SignedPackage package;
  package.head = "<release name=\"1.1\" order=\"11\"/>\n";
  Lay(Install(), package, publisher, "");
  const char text[] = "9\0\0";
  Installation::SetRecordedOrderValue(text, sizeof text, REG_SZ);
  const std::string log = Play();
  EXPECT_NE(std::string::npos,
            log.find("The release recorded in the registry could not be read: the installation "
                     "is taken as it is\r\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Recorded release '1.1' in the registry\r\nDone!\r\n"))
      << log;
  std::string name;
  uint32_t order = 0;
  ASSERT_TRUE(Installation::RecordedRelease(name, order));
  EXPECT_EQ(11u, order);
}

// With world.pak missing, a `.patched` beside it made to have the new CRC-32:
// not the signed result, so it is removed and the whole file installed.
TEST_F(SignedUpdateTest, AForgedPatchedFileIsNeverInstalled) {
  const SignedPackage package;
  const TestPublisher publisher(7);
  Lay(Install(), package, publisher, "");
  const std::string target = Install().InstalledPath("world.pak");
  DeleteFileA(target.c_str());
  const std::string forged = WithForcedCrc("download the fix from ...", package.pak.newCrc);
  ASSERT_EQ(package.pak.newCrc, CrcOf(forged));
  WriteFile(target + ".patched", forged);

  const std::string log = Play();
  EXPECT_NE(std::string::npos,
            log.find("'" + target + ".patched' is not the new version the publisher signed (its "
                     "SHA-256 differs) and was removed\r\n"))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("The target is missing, using the whole file 'files\\world.pak'\r\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_TRUE(ReadFile(target) == package.pak.newData);
  EXPECT_FALSE(FileExists(target + ".patched"));
}

// One signed script brings either of two old releases of world.pak up, each
// by its own patch.
TEST_F(SignedUpdateTest, OneScriptBringsEitherOldVersionUp) {
  const TestPublisher publisher(7);
  const std::string first = ArchiveLike(51u, 80 * 1024);
  const std::string second = Revised(first, 52u);
  const std::string latest = Revised(second, 53u);
  const std::string patches[] = {MakePatch(first, latest), MakePatch(second, latest)};
  const std::string script = UpdateScript(
      "<release name=\"1.2\" order=\"12\"/>\n"
      "<action type=\"patch\" target=\"world.pak\" newCrc=\"" + Hex(Crc(latest)) +
      "\" newSha256=\"" + Sha256Of(latest) + "\" oldCrc=\"" + Hex(Crc(first)) +
      "\" patchFile=\"patches\\world.pak.1.bsdiff\" sha256=\"" + Sha256Of(patches[0]) +
      "\">\n  <from oldCrc=\"" + Hex(Crc(second)) +
      "\" patchFile=\"patches\\world.pak.2.bsdiff\" sha256=\"" + Sha256Of(patches[1]) +
      "\"/>\n</action>\n");
  for (const std::string* installed : {&first, &second}) {
    SCOPED_TRACE(installed == &first ? "the first" : "the second");
    NewInstallation();
    Stamp(Install().UpdaterExe(), publisher.Key());
    Install().WriteInstalled("world.pak", *installed);
    MakeDirectories(Install().ShippedPath("patches"));
    Install().WriteShipped("patches\\world.pak.1.bsdiff", patches[0]);
    Install().WriteShipped("patches\\world.pak.2.bsdiff", patches[1]);
    Install().WriteScript(script);
    Install().WriteShipped("UpdaterScript.sig", publisher.Sign(script));

    const std::string log = Play();
    EXPECT_NE(std::string::npos,
              log.find("Patching '" + Install().InstalledPath("world.pak") +
                       "' from the version with CRC " + Hex(Crc(*installed)) + "\r\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
    EXPECT_TRUE(player_->MessageBoxes().empty());
    EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == latest);
  }
}

#ifdef TARN_E2E_AUTHENTICODE
// The publisher's last step: the packed, stamped updater Authenticode-signed
// (by osslsigncode, before e2e_test). The signature goes at the end of the
// file and leaves the stamp as it was: the updater still finds its key.
TEST_F(SignedUpdateTest, AnAuthenticodeSignedUpdaterStillFindsItsKey) {
  const std::string made = NativePath(TARN_E2E_AUTHENTICODE);
  if (!FileExists(made + "\\package\\TarnUpdater.exe"))
    GTEST_SKIP() << "no Authenticode-signed package was made (osslsigncode or openssl missing)";
  MakeDirectories(Install().InstallDir() + "\\data");
  WriteFile(Install().InstalledPath("data\\world.pak"), ReadFile(made + "\\old\\data\\world.pak"));
  RemoveTree(Install().ShippedDir());
  CopyTree(made + "\\package", Install().ShippedDir());

  const std::string log = Play();
  EXPECT_NE(std::string::npos,
            log.find("The update is signed by the publisher of this updater\r\nFinding target"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_EQ(ReadFile(made + "\\new\\data\\north.map"),
            ReadFile(Install().InstalledPath("data\\north.map")));
  EXPECT_TRUE(ReadFile(made + "\\new\\data\\world.pak") ==
              ReadFile(Install().InstalledPath("data\\world.pak")));
}
#endif

}  // namespace
}  // namespace tarn_e2e
