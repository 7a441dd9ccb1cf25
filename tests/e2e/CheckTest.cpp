// The whole update checked before anything changes: a run that would fail
// part-way fails at once, with the game left running and every file as it
// was; and "/check", which only says whether the update can be applied.
#include "core/Localiser.h"
#include <windows.h>

#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using CheckTest = E2eTest;

// Three files and their patches, as a small release would have them.
struct Release {
  std::vector<std::string> names = {"Orlith.exe", "data\\world.pak", "data\\music.bank"};
  std::vector<Versions> versions = {MakeVersions(31u, 120 * 1024), MakeVersions(32u, 90 * 1024),
                                    MakeVersions(33u, 60 * 1024)};

  std::string PatchName(size_t i) const { return "patches\\" + std::to_string(i) + ".patch"; }
  // `more`: actions after the patches.
  std::string Script(const std::string& more = "") const {
    std::string actions;
    for (size_t i = 0; i < names.size(); ++i)
      actions += "<action type=\"patch\" target=\"" + names[i] + "\" patchFile=\"" + PatchName(i) +
                 "\" oldCrc=\"" + Hex(versions[i].oldCrc) + "\" newCrc=\"" +
                 Hex(versions[i].newCrc) + "\"/>\n";
    return UpdateScript(actions + more);
  }
};

void Lay(Installation& install, const Release& release, size_t modded, const std::string& patchFault) {
  for (size_t i = 0; i < release.names.size(); ++i) {
    install.WriteInstalled(release.names[i],
                           i == modded ? "a file some mod put here" : release.versions[i].oldData);
    std::string patch = release.versions[i].patch;
    if (i == 1 && patchFault == "cut") patch.resize(patch.size() / 3);
    if (i == 1 && patchFault == "missing") continue;
    MakeDirectories(install.ShippedPath("patches"));
    install.WriteShipped(release.PatchName(i), patch);
  }
  install.WriteScript(release.Script());
}

// A modded third target, a missing or a cut patch file: nothing changes, the
// game is not asked to close, the box names what is wrong.
TEST_F(CheckTest, UpdateThatWouldFailPartWayChangesNothing) {
  const Release release;
  struct Case {
    const char* name;
    size_t modded;  // which file a mod changed; 3: none
    const char* patchFault;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"modded third target", 2, "", ""},
      {"second patch file missing", 3, "missing",
       "The patch file '" + release.PatchName(1) +
           "' could not be read: " + SystemText(ERROR_FILE_NOT_FOUND)},
      {"second patch file cut short", 3, "cut",
       "The patch file '" + release.PatchName(1) + "' is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    Lay(Install(), release, c.modded, c.patchFault);
    std::string problem = c.problem;
    if (problem.empty())
      problem = "'" + Install().InstalledPath(release.names[2]) + "' has a CRC of " +
                Hex(Crc("a file some mod put here")) + ", was expecting " +
                Hex(release.versions[2].oldCrc);
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed);

    EXPECT_EQ(StoppedByCheckLog(Install().InstallDir(), problem + "\r\n"), Play());
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    const std::string told =
        c.problem.empty() ? Localiser::English(Message::UnexpectedVersion, {{"file", release.names[2]}})
        : c.patchFault == std::string("missing")
            ? Localiser::English(Message::FileUnreadable, {{"file", release.PatchName(1)}})
            : Localiser::English(Message::CheckDamagedFile, {{"file", release.PatchName(1)}});
    EXPECT_EQ(CheckBox({told}), player_->MessageBoxes()[0].text);
    EXPECT_FALSE(FileExists(closed)) << "the game was asked to close";
    EXPECT_FALSE(game.WaitForExit(0)) << "the game is gone";
    for (size_t i = 0; i < release.names.size(); ++i)
      EXPECT_TRUE(ReadFile(Install().InstalledPath(release.names[i])) ==
                  (i == c.modded ? "a file some mod put here" : release.versions[i].oldData))
          << release.names[i] << " was changed";
  }
}

// "/check" on an old, a modded and an updated installation: the window shows
// the result, nothing changes, the exit code says whether the update can go.
TEST_F(CheckTest, CheckAloneReportsWithItsExitCode) {
  const Release release;
  struct Case {
    const char* name;
    size_t modded;
    bool updated;
    DWORD exitCode;
    const char* lastLine;
  } const cases[] = {
      {"old installation", 3, false, 0, "The update can be applied\r\n"},
      {"modded installation", 0, false, 1, nullptr},
      {"updated installation", 3, true, 0, "The game is already up to date\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    Lay(Install(), release, c.modded, "");
    if (c.updated)
      for (size_t i = 0; i < release.names.size(); ++i)
        Install().WriteInstalled(release.names[i], release.versions[i].newData);
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed);

    player_->Start(Install().ElsewhereDir(), "/check");
    player_->WaitForWindow();
    player_->RunToEnd();
    const std::string log = player_->Log();
    player_->PressOk();
    ASSERT_TRUE(player_->WaitForExit());
    EXPECT_EQ(c.exitCode, player_->ExitCode()) << log;
    if (c.lastLine) {
      EXPECT_EQ("Ready: 3 actions\r\n" + std::string(c.lastLine),
                log.substr(log.size() - 18 - strlen(c.lastLine)))
          << log;
      EXPECT_TRUE(player_->MessageBoxes().empty());
    } else {
      EXPECT_EQ(1u, player_->MessageBoxes().size()) << log;
    }
    EXPECT_EQ(std::string::npos, log.find("Closing game")) << log;
    EXPECT_FALSE(FileExists(closed)) << "the game was asked to close";
    for (size_t i = 0; i < release.names.size(); ++i)
      EXPECT_TRUE(ReadFile(Install().InstalledPath(release.names[i])) ==
                  (c.updated ? release.versions[i].newData
                   : i == c.modded ? "a file some mod put here"
                                   : release.versions[i].oldData))
          << release.names[i] << " was changed";
  }
}

// "/check" on an update whose patches can go but whose copies will fail (a
// source missing from the package, a folder where the file would go): its
// own exit code, the warnings say which, nothing changes.
TEST_F(CheckTest, CheckAloneSaysWhichCopiesWillFail) {
  const Release release;
  Lay(Install(), release, 3, "");
  MakeDirectories(Install().InstalledPath("mods"));
  Install().WriteShipped("mods.txt", "mods");
  Install().WriteScript(release.Script(
      "<action type=\"copy\" source=\"gone.dat\" target=\"gone.dat\"/>\n"
      "<action type=\"copy\" source=\"mods.txt\" target=\"mods\"/>\n"));

  player_->Start(Install().ElsewhereDir(), "/check");
  player_->WaitForWindow();
  player_->RunToEnd();
  const std::string log = player_->Log();
  player_->PressOk();
  ASSERT_TRUE(player_->WaitForExit());
  EXPECT_EQ(2u, player_->ExitCode()) << log;
  const std::string end =
      "Warning: The copy source 'gone.dat' could not be read: " +
      SystemText(ERROR_FILE_NOT_FOUND) + "\r\nWarning: The copy target '" +
      Install().InstalledPath("mods") +
      "' is a folder\r\nReady: 5 actions\r\nThe update can be applied, but 2 actions will fail\r\n";
  ASSERT_GE(log.size(), end.size()) << log;
  EXPECT_EQ(end, log.substr(log.size() - end.size())) << log;
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_FALSE(FileExists(Install().InstalledPath("gone.dat")));
  EXPECT_TRUE(DirectoryExists(Install().InstalledPath("mods")));
  for (size_t i = 0; i < release.names.size(); ++i)
    EXPECT_TRUE(ReadFile(Install().InstalledPath(release.names[i])) == release.versions[i].oldData)
        << release.names[i] << " was changed";
}

}  // namespace
}  // namespace tarn_e2e
