#include "win32/Win32Machine.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "core/Utf8.h"
#include "win32/FileHolders.h"
#include "win32/Handles.h"
#include "win32/SystemLibrary.h"

namespace {

// A game that has stopped responding must not hold the run forever.
constexpr UINT kGameCloseTimeoutMs = 5000;

// FOLDERID_RoamingAppData, here rather than from a library of GUIDs.
constexpr GUID kRoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

// Text the system gave, in UTF-8; false when it holds a unit that is half of
// no pair, which no file's name can be.
bool FromSystem(const std::wstring& text, std::string& utf8) {
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()), utf8);
}

// Environment variables in `text` replaced by their values ("%ProgramFiles%").
bool Expand(std::wstring& text) {
  std::vector<wchar_t> expanded(text.size() + 1);
  for (;;) {
    const DWORD needed =
        ExpandEnvironmentStringsW(text.c_str(), expanded.data(), DWORD(expanded.size()));
    if (needed == 0) return false;
    if (needed <= expanded.size()) {
      text.assign(expanded.data(), wcsnlen(expanded.data(), expanded.size()));
      return true;
    }
    expanded.resize(needed);
  }
}

}  // namespace

std::string Win32Machine::InstallPath() {
  UniqueHkey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sandvale\\Orlith", 0, KEY_QUERY_VALUE,
                    key.Receive()) != ERROR_SUCCESS)
    return std::string();
  DWORD type = REG_NONE;
  DWORD size = 0;
  std::vector<wchar_t> data;
  LONG status = ERROR_MORE_DATA;
  // The value may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
    if (RegQueryValueExW(key.Get(), L"InstallPath", nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::string();
    // One unit more than asked for, zero: the text always ends.
    data.assign(size / sizeof(wchar_t) + 1, L'\0');
    status = RegQueryValueExW(key.Get(), L"InstallPath", nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &size);
  }
  // Only text is a folder's name; an installer that stores it with variables
  // in it ("%ProgramFiles%\...") says so by the expandable type.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
  // Data stored without a terminating NUL is taken whole, never read past.
  std::wstring text(data.data(), wcsnlen(data.data(), size / sizeof(wchar_t)));
  if (type == REG_EXPAND_SZ && !Expand(text)) return std::string();
  // A value that is not UTF-16 text names no folder: as good as none.
  std::string path;
  return FromSystem(text, path) ? path : std::string();
}

const UniqueModule& Win32Machine::Shell() {
  if (shell32_.Get() == nullptr) shell32_.Reset(LoadSystemLibrary(L"shell32.dll"));
  return shell32_;
}

bool Win32Machine::IsUserAnAdmin() {
  using IsUserAnAdminFunction = BOOL(WINAPI*)();
  const auto isUserAnAdmin = Shell().Find<IsUserAnAdminFunction>("IsUserAnAdmin");
  return isUserAnAdmin != nullptr && isUserAnAdmin() != FALSE;
}

bool Win32Machine::AppDataFolder(std::string& folder) {
  // The known-folder call, unlike the older ones, has no limit of 260 on the
  // folder's length; what it allocates goes back through ole32.
  using KnownFolderPathFunction = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
  using TaskMemFreeFunction = void(WINAPI*)(void*);
  const auto knownFolderPath =
      Shell().Find<KnownFolderPathFunction>("SHGetKnownFolderPath");
  if (ole32_.Get() == nullptr) ole32_.Reset(LoadSystemLibrary(L"ole32.dll"));
  const auto taskMemFree = ole32_.Find<TaskMemFreeFunction>("CoTaskMemFree");
  if (knownFolderPath == nullptr || taskMemFree == nullptr) return false;
  wchar_t* path = nullptr;
  const HRESULT result = knownFolderPath(kRoamingAppData, 0, nullptr, &path);
  std::string utf8;
  const bool found = SUCCEEDED(result) && path != nullptr && FromSystem(path, utf8);
  taskMemFree(path);
  if (found) folder = utf8;
  return found;
}

Machine::GameAnswer Win32Machine::AskGameToClose() {
  HWND game = FindWindowW(L"Orlith Class", L"Orlith");
  if (game == nullptr) return GameAnswer::NotRunning;
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(game, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kGameCloseTimeoutMs,
                             &result) != 0
             ? GameAnswer::Closing
             : GameAnswer::NoAnswer;
}

void Win32Machine::Pause(uint32_t milliseconds) { Sleep(milliseconds); }

std::vector<FileHolder> Win32Machine::Holders(const std::string& path) {
  return FileHoldersOf(path);
}
