// Which folders the real updater takes for the game's: an install folder
// that is no game's (a drive root, the Windows folder, a drive's current
// folder) and a game's application-data folder that leads elsewhere are
// refused by the check, with the game left running and nothing changed.
#include "core/Localiser.h"
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "E2eFixture.h"
#include "GameData.h"
#include "UnixLink.h"

namespace tarn_e2e {
namespace {

class GameFoldersTest : public E2eTest {
 protected:
  // Plays with the stand-in game running; true when it was asked to close.
  bool PlayWithTheGameRunning(std::string& log) {
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed);
    log = Play();
    return FileExists(closed);
  }
};

TEST_F(GameFoldersTest, AnInstallFolderThatIsNoGamesIsRefusedBeforeTheGameIsAskedToClose) {
  const struct {
    const char* installPath;
    const char* reason;
  } cases[] = {
      {"C:\\", "is the root of a drive"},
      {"C:\\windows", "is the Windows folder"},
      {"C:", "is relative to the current folder of drive C:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installPath);
    NewInstallation();
    Install().WriteShipped("new.dll", "new");
    Install().WriteScript(
        UpdateScript("<action type=\"copy\" source=\"new.dll\" target=\"system32\\new.dll\"/>\n"
                     "<action type=\"delete\" folder=\"install\" target=\"notepad.exe\"/>\n"));
    Installation::SetInstallPath(c.installPath);
    const std::string problem =
        std::string("'") + c.installPath + "' is not a game's folder: it " + c.reason;
    std::string log;
    EXPECT_FALSE(PlayWithTheGameRunning(log)) << "the game was asked to close";
    EXPECT_EQ(StoppedByCheckLog(c.installPath, problem + "\r\n"), log);
    EXPECT_FALSE(FileExists("C:\\windows\\system32\\new.dll"));
    EXPECT_TRUE(FileExists("C:\\windows\\notepad.exe"));
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    EXPECT_EQ(CheckBox({Localiser::English(Message::CheckFileProblem, {{"file", c.installPath}})}),
              player_->MessageBoxes()[0].text);
  }
}

// The per-user setting of the application-data folder, which any program
// of the player's can write, though the updater runs elevated.
class ShellFolderSetting {
 public:
  ShellFolderSetting(const wchar_t* key, const std::wstring& value, DWORD type) : key_(key) {
    RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &handle_);
    wchar_t data[MAX_PATH] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    had_ = RegQueryValueExW(handle_, L"AppData", nullptr, &type_,
                            reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
    saved_ = data;
    RegSetValueExW(handle_, L"AppData", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
  ~ShellFolderSetting() {
    if (had_)
      RegSetValueExW(handle_, L"AppData", 0, type_, reinterpret_cast<const BYTE*>(saved_.c_str()),
                     DWORD((saved_.size() + 1) * sizeof(wchar_t)));
    else
      RegDeleteValueW(handle_, L"AppData");
    RegCloseKey(handle_);
  }
  ShellFolderSetting(const ShellFolderSetting&) = delete;
  ShellFolderSetting& operator=(const ShellFolderSetting&) = delete;

 private:
  const wchar_t* key_;
  HKEY handle_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_SZ;
  std::wstring saved_;
};

// Run on its own (ctest's e2e_appdata_setting): inside the whole e2e_test
// run under Wine the updater started here has been seen to read the default
// application-data folder, not the per-user setting just written, and so to
// test nothing (it then acts in the game's own folder there, never outside).
// Alone, and after the suites that come before it, it reads the setting.
TEST_F(GameFoldersTest, ApplicationDataSetAtTheDrivesRootWithALinkOutIsRefused) {
  if (!UnixLink::Supported()) GTEST_SKIP() << "the link is made the Unix way, under Wine";
  if (std::getenv("TARN_E2E_SHELL_FOLDERS") == nullptr)
    GTEST_SKIP() << "run on its own: TARN_E2E_SHELL_FOLDERS is not set";
  const std::string victim = Install().Root() + "-victim";
  MakeDirectories(victim);
  WriteFile(victim + "\\settings.ini", "the system's");
  WriteFile(victim + "\\kernel.dll", "the system's");
  const bool hadPublisher = DirectoryExists("C:\\Ostrell Works");
  MakeDirectories("C:\\Ostrell Works");
  {
    UnixLink link("C:\\Ostrell Works\\orlith", victim);
    ShellFolderSetting user(
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"C:\\",
        REG_EXPAND_SZ);
    ShellFolderSetting shell(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                             L"C:\\", REG_SZ);
    Install().WriteScript(UpdateScript(
        "<action type=\"delete\" folder=\"appdata\" target=\"settings.ini\"/>\n"
        "<action type=\"delete\" folder=\"appdata\" target=\"kernel.dll\"/>\n"));
    const std::string problem =
        "The game's application-data folder cannot be used: 'C:\\Ostrell Works\\orlith' is a "
        "link to '" + victim + "'";
    std::string log;
    EXPECT_FALSE(PlayWithTheGameRunning(log)) << "the game was asked to close";
    EXPECT_EQ(StoppedByCheckLog(Install().InstallDir(), problem + "\r\n"), log);
  }
  EXPECT_EQ("the system's", ReadFile(victim + "\\settings.ini"));
  EXPECT_EQ("the system's", ReadFile(victim + "\\kernel.dll"));
  RemoveTree(victim);
  if (!hadPublisher) RemoveDirectoryA("C:\\Ostrell Works");
}

}  // namespace
}  // namespace tarn_e2e
