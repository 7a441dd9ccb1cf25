// DLLs planted beside the updater, named as system DLLs that programs load
// late (by the shell, the common controls, the theme), must never be loaded:
// the updater runs elevated from a download folder.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using DllSearchTest = E2eTest;

const char* const kPlanted[] = {"version.dll", "dwmapi.dll", "uxtheme.dll", "cryptbase.dll"};

// Sets an environment variable for the processes started meanwhile.
// Wine takes a DLL override for one program from the registry (an override
// in the environment of a process it starts is not read). Set for the test,
// removed after it.
class ScopedNativeOverrides {
 public:
  ScopedNativeOverrides() {
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
    for (const char* name : kPlanted) {
      const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
      RegSetValueExA(key_, stem.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("native,builtin"),
                     15);
    }
  }
  ~ScopedNativeOverrides() {
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
  }

 private:
  static constexpr const char* kKey = "Software\\Wine\\AppDefaults\\TarnUpdater.exe\\DllOverrides";
  HKEY key_ = nullptr;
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
    ScopedNativeOverrides overrides;
    log = Play();
  }
  EXPECT_EQ(FinishedLog(CopyLines("added.dat", Install().InstalledPath("added.dat"), true)), log);
  for (const char* name : kPlanted) {
    // version.dll is the one Wine shows: its user32 imports it, and an
    // updater importing user32 had it resolved through the program's folder
    // as the process started.
    EXPECT_FALSE(FileExists(folder + "\\" + name + ".loaded")) << name << " was loaded";
  }
}

// What the loader resolves before the program runs is out of its hands, so
// its imports are only DLLs that Windows always takes from the system folder
// (known DLLs whose own imports are known DLLs too).
TEST_F(DllSearchTest, ImportsOnlyWhatTheSystemAlwaysProvides) {
  const HMODULE image = LoadLibraryExA(Install().UpdaterExe().c_str(), nullptr,
                                       DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(nullptr, image);
  const auto* base = reinterpret_cast<const unsigned char*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> imports;
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    std::string name = reinterpret_cast<const char*>(base + entry->Name);
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    imports.push_back(name);
  }
  FreeLibrary(image);
  std::sort(imports.begin(), imports.end());
  EXPECT_EQ((std::vector<std::string>{"ADVAPI32.DLL", "KERNEL32.DLL", "MSVCRT.DLL"}), imports);
}

}  // namespace
}  // namespace tarn_e2e
