// DLLs planted beside the updater, named as system DLLs that programs load
// late (by the shell, the common controls, the theme), must never be loaded:
// the updater runs elevated from a download folder.
#include <windows.h>

#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using DllSearchTest = E2eTest;

const char* const kPlanted[] = {"version.dll", "dwmapi.dll", "uxtheme.dll", "cryptbase.dll"};

// Sets an environment variable for the processes started meanwhile.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    char old[4096] = {};
    const DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
    had_ = length > 0 && length < sizeof old;
    if (had_) old_ = old;
    SetEnvironmentVariableA(name, value);
  }
  ~ScopedEnvironment() { SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Wine loads its own builtin DLLs first unless told otherwise; told to prefer
// native ones, it takes them from the program's folder as Windows does for
// DLLs that are not known to the system.
TEST_F(DllSearchTest, DllsBesideTheUpdaterAreNotLoaded) {
  const std::string folder = FolderOf(Install().UpdaterExe());
  for (const char* name : kPlanted) {
    ASSERT_TRUE(CopyFileA(NativePath(TARN_E2E_MARK_DLL).c_str(), (folder + "\\" + name).c_str(),
                          FALSE))
        << name;
  }
  Install().WriteShipped("added.dat", "added");
  Install().WriteScript(
      UpdateScript("<action type=\"copy\" source=\"added.dat\" target=\"added.dat\"/>\n"));

  std::string log;
  {
    ScopedEnvironment overrides("WINEDLLOVERRIDES",
                                "mscoree,mshtml=;version,dwmapi,uxtheme,cryptbase=n,b");
    log = Play();
  }
  EXPECT_EQ(FinishedLog(CopyLines("added.dat", Install().InstalledPath("added.dat"), true)), log);
  for (const char* name : kPlanted)
    EXPECT_FALSE(FileExists(folder + "\\" + name + ".loaded")) << name << " was loaded";
}

}  // namespace
}  // namespace tarn_e2e
