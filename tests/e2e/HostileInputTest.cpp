// Unusual input from outside the program: script targets that point out of
// their folder, folder names outside the system code page.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using HostileInputTest = E2eTest;

std::wstring Wide(const std::string& narrow) {
  std::wstring wide(narrow.size() + 1, L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, &wide[0],
                                  static_cast<int>(wide.size())) - 1);
  return wide;
}

// What the narrow calls make of a wide path: '?' for what the code page lacks.
std::string Narrow(const std::wstring& wide) {
  std::string narrow(wide.size() * 2 + 1, '\0');
  narrow.resize(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &narrow[0],
                                    static_cast<int>(narrow.size()), nullptr, nullptr) - 1);
  return narrow;
}

void WriteWide(const std::wstring& path, const std::string& content) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()),
                            &written, nullptr))
    throw std::runtime_error("could not write a file in a wide folder");
}

// Removes a folder the narrow RemoveTree cannot name, with what lies in it.
void RemoveWideTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveWideTree(path + L"\\" + name);
      else
        DeleteFileW((path + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// A folder name no Western or Cyrillic code page holds all of.
const wchar_t kForeignName[] = L"\u041e\u0440\u043b\u0438\u0442 \u03a9 \u30aa\u30ea\u30b9";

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
  EXPECT_EQ("These files could not be copied:\n" + listed + "\nThe game may not be fully up to date.",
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
  EXPECT_EQ(CheckBox({problem}), player_->MessageBoxes()[0].text);
  EXPECT_TRUE(ReadFile(victimPath) == v.oldData) << "a file outside the install folder was patched";
  EXPECT_FALSE(FileExists(victimPath + ".patched"));
  EXPECT_FALSE(FileExists(Install().InstalledPath("new.txt"))) << "the run went on";
}

// Started from a folder whose name the system code page cannot spell, the
// updater still runs the script beside it, not one in the folder it was
// started from.
TEST_F(HostileInputTest, ProgramFolderOutsideTheCodePageRunsItsOwnScript) {
  const std::wstring shipped = Wide(Install().Root()) + L"\\" + kForeignName;
  ASSERT_TRUE(CreateDirectoryW(shipped.c_str(), nullptr));
  const std::wstring exe = shipped + L"\\TarnUpdater.exe";
  ASSERT_TRUE(CopyFileW(Wide(Install().UpdaterExe()).c_str(), exe.c_str(), FALSE));
  WriteWide(shipped + L"\\new.txt", "new");
  WriteWide(shipped + L"\\UpdaterScript.xml",
            UpdateScript("<action type=\"copy\" source=\"new.txt\" target=\"shipped.txt\"/>\n"));
  // The folder the launcher started it in holds another script.
  WriteFile(Install().ElsewhereDir() + "\\new.txt", "decoy");
  WriteFile(Install().ElsewhereDir() + "\\UpdaterScript.xml",
            UpdateScript("<action type=\"copy\" source=\"new.txt\" target=\"decoy.txt\"/>\n"));

  player_->StartWide(exe, Install().ElsewhereDir());
  player_->WaitForWindow();
  player_->RunToEnd();
  const std::string log = player_->Log();
  const std::string ran = CopyLines("new.txt", Install().InstalledPath("shipped.txt"), true);
  EXPECT_NE(std::string::npos, log.find("Ready: 1 action\r\nClosing game\r\n" + ran + "Done!\r\n"))
      << log;
  PressOkAndExpectExit();
  EXPECT_EQ("new", ReadFile(Install().InstalledPath("shipped.txt")));
  EXPECT_FALSE(FileExists(Install().InstalledPath("decoy.txt"))) << "the launcher's script ran";
  player_.reset();
  RemoveWideTree(shipped);
}

// An install folder the narrow file calls cannot reach is reported as a file
// that could not be read, with the system's reason, not as a wrong checksum.
TEST_F(HostileInputTest, TargetThatCannotBeOpenedIsSaidToBeUnreadable) {
  const Versions v = MakeVersions(9u, 64 * 1024);
  const std::wstring install = Wide(Install().Root()) + L"\\" + kForeignName;
  if (Narrow(install).find('?') == std::string::npos)
    GTEST_SKIP() << "this system's code page holds the folder's name (a UTF-8 code page?)";
  ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
  WriteWide(install + L"\\world.pak", v.oldData);
  {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sandvale\\Orlith", 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
    RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.c_str()),
                   static_cast<DWORD>((install.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  Install().WriteShipped("world.pak.patch", v.patch);
  Install().WriteScript(UpdateScript("<action type=\"patch\" target=\"world.pak\" "
                                     "patchFile=\"world.pak.patch\" oldCrc=\"" +
                                     Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n"));

  Play();
  const std::string targetPath = Narrow(install) + "\\world.pak";
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  const std::string& text = player_->MessageBoxes()[0].text;
  const std::string head = "The update cannot be applied:\n'" + targetPath + "' could not be read: ";
  EXPECT_EQ(head, text.substr(0, head.size())) << text;
  EXPECT_GT(text.size(), head.size()) << "no reason given";
  EXPECT_EQ(std::string::npos, text.find("CRC")) << text;
  player_.reset();
  RemoveWideTree(install);
}

}  // namespace
}  // namespace tarn_e2e
