// Names and lengths of the game's own folders and files: names in any
// language's letters, whatever the player's code page, paths past the old
// limit of 260 characters and past 1,000, the registry's expandable strings,
// and a folder beside its best-fit twin. The harness names files in UTF-8, so
// every log here is compared byte for byte, names and all.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "E2eFixture.h"
#include "GameData.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {
namespace {

using NamesTest = E2eTest;

// Cyrillic, CJK and a character outside the Basic Multilingual Plane (U+1F3AE):
// no code page holds all of them.
const std::string kForeign = "Игра 地图 🎮";

std::string PatchAttributes(const Versions& v) {
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, " oldCrc=\"0x%08x\" newCrc=\"0x%08x\"", v.oldCrc, v.newCrc);
  return crcs;
}

// What a patch action that went through logs.
std::string PatchedLines(const std::string& target, const std::string& patchFile,
                         const std::string& targetPath, const Versions& v) {
  const std::string install = targetPath.substr(0, targetPath.size() - target.size() - 1);
  return "ApplyPatch " + target + " " + patchFile + "\r\n(CRC " + Hex(v.oldCrc) + " => " +
         Hex(v.newCrc) + ")\r\nOld Path: '" + targetPath + "'\r\nCurrent CRC: " + Hex(v.oldCrc) +
         "\r\nNew Path: '" + targetPath + ".patched'\r\nPatch applied, new CRC: " +
         Hex(v.newCrc) + " (confirmed)\r\n" + KeptLine(install, targetPath, 1) +
         "MoveFile to '" + targetPath + "' succeeded\r\n\r\n";
}

// Every kind of change, on names outside the code page: a patch, a whole
// file in place of a modded one, a copy into folders the update makes, a
// delete in the install folder and one in application data. The window and
// TarnUpdater.log show every name exactly.
TEST_F(NamesTest, NamesOutsideTheCodePageAreChangedAsTheyAre) {
  NewInstallation(kForeign + "\\Orlith");
  const Versions patched = MakeVersions(31u, 96 * 1024), whole = MakeVersions(32u, 64 * 1024);
  const std::string patchTarget = "données\\карта 🎮.pak", patchFile = "патчи\\карта.patch";
  const std::string wholeTarget = "データ\\Édition.pak", fullFile = "полные\\Édition.pak";
  const std::string copySource = "新\\Ω 🎮.txt", copyTarget = "新しい\\フォルダー\\Ω 🎮.txt";
  const std::string installGone = "古い\\старый 🎮.pak";
  const std::string appData = Installation::AppDataGameDir();
  const std::string appDataGone = Install().UniqueName("Сохранение 🎮") + ".cfg";
  Install().WriteInstalled(patchTarget, patched.oldData);
  Install().WriteInstalled(wholeTarget, "modded by the player");
  Install().WriteInstalled(installGone, "old");
  WriteFile(appData + "\\" + appDataGone, "saved");
  MakeDirectories(Install().ShippedPath("патчи"));
  MakeDirectories(Install().ShippedPath("полные"));
  MakeDirectories(Install().ShippedPath("新"));
  Install().WriteShipped(patchFile, patched.patch);
  Install().WriteShipped(fullFile, whole.newData);
  Install().WriteShipped(copySource, "новый");
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"" + patchTarget + "\" patchFile=\"" + patchFile + "\"" +
      PatchAttributes(patched) + "/>\n<action type=\"patch\" target=\"" + wholeTarget +
      "\" patchFile=\"" + patchFile + "\" fullFile=\"" + fullFile + "\"" + PatchAttributes(whole) +
      "/>\n<action type=\"copy\" source=\"" + copySource + "\" target=\"" + copyTarget +
      "\"/>\n<action type=\"delete\" folder=\"install\" target=\"" + installGone +
      "\"/>\n<action type=\"delete\" folder=\"appdata\" target=\"" + appDataGone + "\"/>\n"));

  const std::string wholePath = Install().InstalledPath(wholeTarget);
  const std::string newFolder = Install().InstalledPath("新しい");
  const std::string body =
      PatchedLines(patchTarget, patchFile, Install().InstalledPath(patchTarget), patched) +
      "ApplyPatch " + wholeTarget + " " + patchFile + "\r\n(CRC " + Hex(whole.oldCrc) + " => " +
      Hex(whole.newCrc) + ")\r\nOld Path: '" + wholePath + "'\r\nCurrent CRC: " +
      Hex(Crc("modded by the player")) + "\r\nUnexpected content, using the whole file '" +
      fullFile + "'\r\nNew Path: '" + wholePath + ".patched'\r\nWhole file copied, new CRC: " +
      Hex(whole.newCrc) + " (confirmed)\r\n" + KeptLine(Install().InstallDir(), wholePath, 2) +
      "MoveFile to '" + wholePath + "' succeeded\r\n\r\n" + "Source: " +
      copySource + "\r\nDest: " + Install().InstalledPath(copyTarget) + "\r\nCreated folder '" +
      newFolder + "'\r\nCreated folder '" + newFolder + "\\フォルダー'\r\nCopy succeeded\r\n\r\n" +
      "DeleteFile '" + Install().InstalledPath(installGone) + "' succeeded\r\n\r\n" +
      DeleteLines(appData + "\\" + appDataGone, true);
  EXPECT_EQ(FinishedLog(body), Play());
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_TRUE(ReadFile(Install().InstalledPath(patchTarget)) == patched.newData);
  EXPECT_TRUE(ReadFile(wholePath) == whole.newData);
  EXPECT_EQ("новый", ReadFile(Install().InstalledPath(copyTarget)));
  EXPECT_FALSE(FileExists(Install().InstalledPath(installGone)));
  EXPECT_FALSE(FileExists(appData + "\\" + appDataGone));
}

// An installer may store the folder with a variable in it, as an expandable
// string: the folder meant is the one the variable names.
TEST_F(NamesTest, InstallPathWithAVariableIsExpanded) {
  NewInstallation(kForeign + "\\Orlith");
  SetEnvironmentVariableW(L"TARN_E2E_GAMES", WideName(Install().Root()).c_str());
  Installation::SetInstallPath("%TARN_E2E_GAMES%\\" + kForeign + "\\Orlith", REG_EXPAND_SZ);
  Install().WriteShipped("readme.txt", "read me");
  Install().WriteScript(
      UpdateScript("<action type=\"copy\" source=\"readme.txt\" target=\"readme.txt\"/>\n"));
  // The updater inherits the variable, as it would the system's own.
  const std::string log = Play();
  SetEnvironmentVariableW(L"TARN_E2E_GAMES", nullptr);
  EXPECT_EQ(FinishedLog(CopyLines("readme.txt", Install().InstalledPath("readme.txt"), true)), log);
  EXPECT_EQ("read me", ReadFile(Install().InstalledPath("readme.txt")));
}

// An install folder past 260 characters and targets past 1,000, each of them
// patched, copied into folders the update makes, deleted. A log line shows
// as much of a path as its 1,023 bytes hold.
TEST_F(NamesTest, PathsPastTheOldLimitsWork) {
  const std::string step(90, 'd');
  NewInstallation(step + "1\\" + step + "2\\" + step + "3\\Orlith");
  ASSERT_GT(Install().InstallDir().size(), 260u);
  std::string deep = "данные\\";
  for (int i = 0; i < 9; ++i) deep += step + std::to_string(i) + "\\";
  const Versions v = MakeVersions(33u, 128 * 1024);
  const std::string target = deep + "world.pak", copied = deep + "new\\readme.txt",
                    gone = deep + "old.pak";
  ASSERT_GT(Install().InstalledPath(target).size(), 1000u);
  Install().WriteInstalled(target, v.oldData);
  Install().WriteInstalled(gone, "old");
  Install().WriteShipped("world.patch", v.patch);
  Install().WriteShipped("readme.txt", "read me");
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"" + target + "\" patchFile=\"world.patch\"" +
      PatchAttributes(v) + "/>\n<action type=\"copy\" source=\"readme.txt\" target=\"" + copied +
      "\"/>\n<action type=\"delete\" folder=\"install\" target=\"" + gone + "\"/>\n"));

  const std::string log = Play();
  EXPECT_NE(std::string::npos, log.find("Install Path is '" + Install().InstallDir() + "'\r\n"));
  EXPECT_EQ("Done!\r\n", log.substr(log.size() - 7)) << log;
  EXPECT_EQ(std::string::npos, log.find("failed")) << log;
  EXPECT_TRUE(player_->MessageBoxes().empty());
  EXPECT_TRUE(ReadFile(Install().InstalledPath(target)) == v.newData);
  EXPECT_FALSE(FileExists(Install().InstalledPath(target) + ".patched"));
  EXPECT_EQ("read me", ReadFile(Install().InstalledPath(copied)));
  EXPECT_FALSE(FileExists(Install().InstalledPath(gone)));
}

// In a process whose code page is 1251 (Cyrillic), the narrow calls read
// "Orlith Édition" as "Orlith Edition", by best fit: a twin folder of that
// name must never be touched. The test needs such a process: ctest runs it
// as e2e_best_fit, under a Russian locale (Wine takes the code page from it).
using BestFitTest = E2eTest;

TEST_F(BestFitTest, TwinFolderOfTheBestFitNameIsNeverTouched) {
  const char* wanted = std::getenv("TARN_E2E_CODE_PAGE");
  if (GetACP() != 1251) {
    if (wanted != nullptr) FAIL() << "code page " << GetACP() << ", not " << wanted;
    GTEST_SKIP() << "code page " << GetACP() << ": the e2e_best_fit run has 1251";
  }
  const std::string name = "Orlith Édition", twin = "Orlith Edition";
  // The premise: what the narrow calls make of the name is the twin's.
  {
    const std::wstring wide = WideName(name);
    char narrow[64] = {};
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    ASSERT_EQ(twin, std::string(narrow)) << "no best fit in this code page";
  }
  NewInstallation(name);
  const std::string twinDir = Install().Root() + "\\" + twin;
  const Versions v = MakeVersions(34u, 64 * 1024);
  for (const std::string& dir : {Install().InstallDir(), twinDir}) {
    MakeDirectories(dir + "\\data");
    WriteFile(dir + "\\data\\world.pak", v.oldData);
    WriteFile(dir + "\\old.pak", "old");
  }
  Install().WriteShipped("world.patch", v.patch);
  Install().WriteShipped("readme.txt", "read me");
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"data\\world.pak\" patchFile=\"world.patch\"" +
      PatchAttributes(v) +
      "/>\n<action type=\"copy\" source=\"readme.txt\" target=\"readme.txt\"/>\n"
      "<action type=\"delete\" folder=\"install\" target=\"old.pak\"/>\n"));

  const std::string world = Install().InstalledPath("data\\world.pak");
  EXPECT_EQ(FinishedLog(PatchedLines("data\\world.pak", "world.patch", world, v) +
                        CopyLines("readme.txt", Install().InstalledPath("readme.txt"), true) +
                        "DeleteFile '" + Install().InstalledPath("old.pak") + "' succeeded\r\n\r\n"),
            Play());
  EXPECT_TRUE(ReadFile(world) == v.newData);
  EXPECT_EQ("read me", ReadFile(Install().InstalledPath("readme.txt")));
  EXPECT_FALSE(FileExists(Install().InstalledPath("old.pak")));
  EXPECT_TRUE(ReadFile(twinDir + "\\data\\world.pak") == v.oldData) << "the twin was patched";
  EXPECT_FALSE(FileExists(twinDir + "\\readme.txt")) << "the twin was copied into";
  EXPECT_TRUE(FileExists(twinDir + "\\old.pak")) << "the twin was deleted from";
}

}  // namespace
}  // namespace tarn_e2e
