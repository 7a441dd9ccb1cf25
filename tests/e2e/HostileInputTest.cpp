// Unusual input from outside the program: script targets that point out of
// their folder, a program folder outside the system code page (names and
// lengths of the game's own folders: NamesTest.cpp).
#include "core/Localiser.h"
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using HostileInputTest = E2eTest;

// A folder name no Western or Cyrillic code page holds all of.
const char kForeignName[] = "Орлит Ω オリス";

std::string RefusedLine(const std::string& target, const std::string& why) {
  return "The target '" + target + "' was refused: it " + why + "\r\n\r\n";
}

// Copies and deletes aimed out of their folder, at a drive, a share, a device
// or an alternate stream are refused before anything is touched; the run goes
// on, and the refused copies are listed like failed ones. A subfolder inside
// still works.
TEST_F(HostileInputTest, CopyAndDeleteTargetsMustStayInTheirFolder) {
  const std::string appData = Installation::AppDataGameDir();
  // Beside the install folder, inside the test's own folder.
  const std::string escaped = Install().UniqueName("escaped") + ".txt";
  // Two levels above the game's application-data folder: %APPDATA% itself.
  const std::string victim = Install().UniqueName("victim") + ".cfg";
  const std::string victimPath = appData + "\\..\\..\\" + victim;
  WriteFile(victimPath, "keep me");
  Install().WriteShipped("new.txt", "new");
  Install().WriteInstalled("readme.txt", "old readme");

  struct Refusal {
    std::string type, target, why;
  } const refusals[] = {
      {"copy", "..\\" + escaped, "climbs out of its folder with '..'"},
      {"copy", "data\\..\\..\\" + escaped, "climbs out of its folder with '..'"},
      {"copy", Install().Root() + "\\" + escaped, "contains ':'"},
      {"copy", "\\\\?\\" + Install().Root() + "\\" + escaped,
       "begins at a root, a network share or a device"},
      {"copy", "readme.txt:hidden", "contains ':'"},
      {"copy", "nul.txt", "names a device"},
      {"copy", "data\\COM1", "names a device"},
      {"delete", "..\\..\\" + victim, "climbs out of its folder with '..'"},
      {"delete", "\\" + victim, "begins at a root, a network share or a device"},
  };
  std::string actions, expected, listed, warnings;
  for (const Refusal& r : refusals) {
    actions += "<action type=\"" + r.type + "\" folder=\"appdata\" source=\"new.txt\" target=\"" +
               r.target + "\"/>\n";
    expected += RefusedLine(r.target, r.why);
    if (r.type == "copy") {
      listed += r.target + "\n";
      warnings += "Warning: The copy target '" + r.target + "' was refused: it " + r.why + "\r\n";
    }
  }
  actions += "<action type=\"copy\" source=\"new.txt\" target=\"sub\\..\\readme.txt\"/>\n";
  expected += CopyLines("new.txt", Install().InstalledPath("sub\\..\\readme.txt"), true);
  Install().WriteScript(UpdateScript(actions));

  EXPECT_EQ(FinishedLog(expected, "", warnings), Play());
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  EXPECT_EQ("These files could not be copied:\n" + listed + "\nThe game may not be fully up to date. Run the update again.",
            player_->MessageBoxes()[0].text);
  EXPECT_EQ("new", ReadFile(Install().InstalledPath("readme.txt"))) << "the inside copy failed";
  EXPECT_FALSE(FileExists(Install().Root() + "\\" + escaped)) << "a copy escaped its folder";
  EXPECT_FALSE(FileExists(Install().InstalledPath("readme.txt:hidden")));
  EXPECT_EQ("keep me", ReadFile(victimPath)) << "a delete escaped its folder";
  DeleteFileA(victimPath.c_str());
}

// A patch aimed out of the install folder fails the run before any file is
// read or written.
TEST_F(HostileInputTest, PatchTargetOutsideTheInstallFolderFailsTheRun) {
  const Versions v = MakeVersions(5u, 64 * 1024);
  const std::string victim = Install().UniqueName("victim") + ".bin";
  const std::string victimPath = Install().Root() + "\\" + victim;
  WriteFile(victimPath, v.oldData);
  Install().WriteShipped("victim.patch", v.patch);
  Install().WriteShipped("new.txt", "new");
  const std::string target = "..\\" + victim;
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"" + target + "\" patchFile=\"victim.patch\" oldCrc=\"" +
      Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) +
      "\"/>\n<action type=\"copy\" source=\"new.txt\" target=\"new.txt\"/>\n"));

  const std::string log = Play();
  const std::string problem =
      "The patch target '" + target + "' was refused: it climbs out of its folder with '..'.";
  EXPECT_EQ(StoppedByCheckLog(Install().InstallDir(), problem + "\r\n"), log);
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  EXPECT_EQ("Error Updating", player_->MessageBoxes()[0].caption);
  EXPECT_EQ(CheckBox({Localiser::English(Message::TargetRefused, {{"file", target}})}),
            player_->MessageBoxes()[0].text);
  EXPECT_TRUE(ReadFile(victimPath) == v.oldData) << "a file outside the install folder was patched";
  EXPECT_FALSE(FileExists(victimPath + ".patched"));
  EXPECT_FALSE(FileExists(Install().InstalledPath("new.txt"))) << "the run went on";
}

// Started from a folder whose name the system code page cannot spell, the
// updater still runs the script beside it, not one in the folder it was
// started from.
TEST_F(HostileInputTest, ProgramFolderOutsideTheCodePageRunsItsOwnScript) {
  const std::string shipped = Install().Root() + "\\" + kForeignName;
  MakeDirectories(shipped);
  const std::string exe = shipped + "\\TarnUpdater.exe";
  WriteFile(exe, ReadFile(Install().UpdaterExe()));
  WriteFile(shipped + "\\new.txt", "new");
  WriteFile(shipped + "\\UpdaterScript.xml",
            UpdateScript("<action type=\"copy\" source=\"new.txt\" target=\"shipped.txt\"/>\n"));
  // The folder the launcher started it in holds another script.
  WriteFile(Install().ElsewhereDir() + "\\new.txt", "decoy");
  WriteFile(Install().ElsewhereDir() + "\\UpdaterScript.xml",
            UpdateScript("<action type=\"copy\" source=\"new.txt\" target=\"decoy.txt\"/>\n"));

  player_->StartCopy(exe, Install().ElsewhereDir());
  player_->WaitForWindow();
  player_->RunToEnd();
  const std::string log = player_->Log();
  const std::string ran = CopyLines("new.txt", Install().InstalledPath("shipped.txt"), true);
  EXPECT_NE(std::string::npos, log.find("Ready: 1 action\r\nClosing game\r\n" + ran + "Done!\r\n"))
      << log;
  PressOkAndExpectExit();
  EXPECT_EQ("new", ReadFile(Install().InstalledPath("shipped.txt")));
  EXPECT_FALSE(FileExists(Install().InstalledPath("decoy.txt"))) << "the launcher's script ran";
  EXPECT_EQ(LogFileOf(log), ReadFile(shipped + "\\TarnUpdater.log"));
}

}  // namespace
}  // namespace tarn_e2e
