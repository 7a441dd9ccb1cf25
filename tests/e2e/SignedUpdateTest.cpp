// An updater stamped with its publisher's key, on packages as the publisher
// signed them and as others may have changed them on the way.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "core/KeySlot.h"
#include "tests/support/TestPublisher.h"

namespace tarn_e2e {
namespace {

using SignedUpdateTest = E2eTest;

const char kRefused[] =
    "This update is not signed by the publisher of this updater, so it was not applied. "
    "Nothing has been changed.";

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
  std::string Script() const {
    return UpdateScript(
        "<action type=\"patch\" target=\"world.pak\" patchFile=\"patches\\world.pak.bsdiff\" "
        "fullFile=\"files\\world.pak\" oldCrc=\"" + Hex(pak.oldCrc) + "\" newCrc=\"" +
        Hex(pak.newCrc) + "\" sha256=\"" + Sha256Of(pak.patch) + "\" fullSha256=\"" +
        Sha256Of(pak.newData) + "\"/>\n"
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
  EXPECT_EQ(0u, log.find("Could not load 'Loc.xml'\r\nThe update is signed by the publisher of "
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
      {"whole", "The whole file 'files\\world.pak' is not the file the publisher shipped (its "
                "SHA-256 differs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    NewInstallation();
    Lay(Install(), package, publisher, c.change);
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
      EXPECT_EQ(CheckBox({c.problem}), player_->MessageBoxes()[0].text);
    }
    EXPECT_FALSE(FileExists(closed)) << "the game was asked to close";
    EXPECT_FALSE(game.WaitForExit(0)) << "the game is gone";
    EXPECT_TRUE(ReadFile(Install().InstalledPath("world.pak")) == package.pak.oldData);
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
