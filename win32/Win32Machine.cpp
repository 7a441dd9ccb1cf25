/*
 * Answers questions about the machine from the registry and shell32, and asks a running game
 * window to close. The two shell queries share one module handle, filled on first use. Failures
 * come back as an empty string, false or a GameAnswer value, not as exceptions raised here.
 */
#include "win32/Win32Machine.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "win32/Handles.h"
#include "win32/SystemLibrary.h"

namespace {

// A game that has stopped responding must not hold the run forever.
constexpr UINT kGameCloseTimeoutMs = 5000;

}  // namespace

std::string Win32Machine::InstallPath() {
  UniqueHkey key;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sandvale\\Orlith", 0, KEY_QUERY_VALUE,
                key.Receive());
  if (key.Get() == nullptr) return std::string();
  // The first query passes no buffer and only learns the byte count; the second fetches the data.
  // A missing value leaves size at 0 and yields an empty string.
  DWORD size = 0;
  if (RegQueryValueExA(key.Get(), "InstallPath", nullptr, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    size = 0;
  }
  std::vector<char> buffer(size, '\0');
  DWORD read = size;
  if (size == 0 || RegQueryValueExA(key.Get(), "InstallPath", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(buffer.data()), &read) != ERROR_SUCCESS) {
    read = 0;
  }
  // Data stored without a terminating NUL is taken whole, never read past.
  const size_t limit = read < size ? read : size;
  // Stops at the first NUL, so the terminator is not part of the path: 8 stored bytes holding 7
  // characters and a NUL give a 7-character string.
  return std::string(buffer.data(), strnlen(buffer.data(), limit));
}

const UniqueModule& Win32Machine::Shell() {
  // While the handle is null, each call tries the load again.
  if (shell32_.Get() == nullptr) shell32_.Reset(LoadSystemLibrary(L"shell32.dll"));
  return shell32_;
}

bool Win32Machine::IsUserAnAdmin() {
  using IsUserAnAdminFunction = BOOL(WINAPI*)();
  const auto isUserAnAdmin = Shell().Find<IsUserAnAdminFunction>("IsUserAnAdmin");
  return isUserAnAdmin != nullptr && isUserAnAdmin() != FALSE;
}

bool Win32Machine::AppDataFolder(std::string& folder) {
  using GetFolderPathFunction = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
  const auto getFolderPath = Shell().Find<GetFolderPathFunction>("SHGetFolderPathA");
  char appData[MAX_PATH] = {};
  // On failure the caller's folder is left untouched.
  if (getFolderPath == nullptr ||
      FAILED(getFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
    return false;
  folder = appData;
  return true;
}

Machine::GameAnswer Win32Machine::AskGameToClose() {
  HWND game = FindWindowA("Orlith Class", "Orlith");
  if (game == nullptr) return GameAnswer::NotRunning;
  DWORD_PTR result = 0;
  // A nonzero result means the window handled WM_CLOSE, not that the process has exited.
  // SMTO_ABORTIFHUNG can give up before the 5 seconds are over.
  return SendMessageTimeoutA(game, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kGameCloseTimeoutMs,
                             &result) != 0
             ? GameAnswer::Closing
             : GameAnswer::NoAnswer;
}

void Win32Machine::Pause(uint32_t milliseconds) { Sleep(milliseconds); }
