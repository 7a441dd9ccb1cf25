#include "win32/Win32Machine.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "platform/Utf8.h"
#include "win32/FileHolders.h"
#include "win32/Handles.h"
#include "win32/SystemLibrary.h"

namespace {

// A game that has stopped responding must not hold the run forever.
constexpr UINT kGameCloseTimeoutMs = 5000;

// The known folders' ids (FOLDERID_...), here rather than from a library of GUIDs.
constexpr GUID kRoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr GUID kWindowsFolder = {
    0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
constexpr GUID kProgramFilesX86 = {
    0x7C5A40EF, 0xA0FB, 0x4BFC, {0x87, 0x4A, 0xC0, 0xF2, 0xE0, 0xB9, 0xFA, 0x8E}};
constexpr GUID kProgramFiles = {
    0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
constexpr GUID kProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
constexpr GUID kProfile = {
    0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
constexpr GUID kUserProfiles = {
    0x0762D272, 0xC50A, 0x4BB0, {0xA3, 0x82, 0x69, 0x7D, 0xCD, 0x72, 0x9B, 0x80}};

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

const wchar_t kGameKey[] = L"SOFTWARE\\Sandvale\\Orlith";
const wchar_t kReleaseValue[] = L"Release";
const wchar_t kReleaseOrderValue[] = L"ReleaseOrder";
const wchar_t kRunValue[] = L"UpdateRun";
// A record is an identifier and a journal's name; more is none this updater wrote.
constexpr DWORD kLongestRunRecord = 128;
// A release's name is a few characters; more is no name this updater wrote.
constexpr DWORD kLongestReleaseName = 256;

std::string SystemMessage(LONG status) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (length == 0 || text == nullptr || !FromSystem(std::wstring(text, length), utf8))
    utf8 = "error " + std::to_string(status);
  if (text != nullptr) LocalFree(text);
  return utf8;
}

// The game's key, opened for `access`.
LONG OpenGameKey(REGSAM access, UniqueHkey& key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kGameKey, 0, access, key.Receive());
}

// A short text value of `key`: the status of the reading; `text` is the
// value only when it is text of at most `longest` units and UTF-16, empty
// for anything else (too long, another type), which no updater wrote.
LONG ReadShortText(HKEY key, const wchar_t* name, DWORD longest, std::string& text) {
  text.clear();
  DWORD type = REG_NONE;
  std::vector<wchar_t> data(longest + 1, L'\0');
  DWORD size = longest * sizeof(wchar_t);
  const LONG status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (status == ERROR_SUCCESS && type == REG_SZ &&
      !FromSystem(std::wstring(data.data(), wcsnlen(data.data(), size / sizeof(wchar_t))), text))
    text.clear();
  return status;
}

// Text as the wide units a value holds; false when `utf8` is not UTF-8.
bool WideOf(const std::string& utf8, std::wstring& wide) {
  std::u16string units;
  if (!Utf8ToUtf16(utf8, units)) return false;
  wide.assign(units.begin(), units.end());
  return true;
}

// A value to set: its name, type and bytes.
struct KeyValue {
  const wchar_t* name;
  DWORD type;
  const void* data;
  DWORD size;
};

KeyValue TextValue(const wchar_t* name, const std::wstring& text) {
  return {name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t))};
}

// `values` set in the game's key in their order, then, with `flush`, the key
// on the disk; false at the first that fails, `error` in the system's words.
bool SetGameValues(const std::vector<KeyValue>& values, bool flush, std::string& error) {
  UniqueHkey key;
  LONG status = OpenGameKey(KEY_SET_VALUE, key);
  for (const KeyValue& value : values) {
    if (status != ERROR_SUCCESS) break;
    status = RegSetValueExW(key.Get(), value.name, 0, value.type,
                            static_cast<const BYTE*>(value.data), value.size);
  }
  if (status == ERROR_SUCCESS && flush) status = RegFlushKey(key.Get());
  if (status != ERROR_SUCCESS) error = SystemMessage(status);
  return status == ERROR_SUCCESS;
}

}  // namespace

RecordedRelease Win32Machine::ReadRecordedRelease() {
  RecordedRelease recorded;
  UniqueHkey key;
  if (OpenGameKey(KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return recorded;
  DWORD type = REG_NONE;
  DWORD order = 0;
  DWORD size = sizeof order;
  const LONG status = RegQueryValueExW(key.Get(), kReleaseOrderValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(&order), &size);
  if (status == ERROR_FILE_NOT_FOUND) return recorded;
  // Another type, or more or fewer than four bytes, is no order this updater wrote.
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof order) {
    recorded.state = RecordedRelease::State::Unreadable;
    return recorded;
  }
  recorded.state = RecordedRelease::State::Recorded;
  recorded.order = order;
  // A name unreadable as this updater writes it is none: the core then names
  // the release by its order.
  ReadShortText(key.Get(), kReleaseValue, kLongestReleaseName, recorded.name);
  return recorded;
}

bool Win32Machine::RecordRelease(const std::string& name, uint32_t order, std::string& error) {
  std::wstring wide;
  if (!WideOf(name, wide)) {
    error = "the name is not UTF-8";
    return false;
  }
  // The order first: a name without it is no record, an order without the
  // new name is still the right order.
  const DWORD value = order;
  return SetGameValues({{kReleaseOrderValue, REG_DWORD, &value, sizeof value},
                        TextValue(kReleaseValue, wide)},
                       false, error);
}

std::string Win32Machine::InstallPath() {
  UniqueHkey key;
  if (OpenGameKey(KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return std::string();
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
  // While the handle is null, each call tries the load again.
  if (shell32_.Get() == nullptr) shell32_.Reset(LoadSystemLibrary(L"shell32.dll"));
  return shell32_;
}

bool Win32Machine::IsUserAnAdmin() {
  using IsUserAnAdminFunction = BOOL(WINAPI*)();
  const auto isUserAnAdmin = Shell().Find<IsUserAnAdminFunction>("IsUserAnAdmin");
  return isUserAnAdmin != nullptr && isUserAnAdmin() != FALSE;
}

bool Win32Machine::KnownFolder(const GUID& id, std::string& folder) {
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
  const HRESULT result = knownFolderPath(id, 0, nullptr, &path);
  std::string utf8;
  const bool found = SUCCEEDED(result) && path != nullptr && FromSystem(path, utf8);
  taskMemFree(path);
  if (found) folder = utf8;
  return found;
}

// The player's own setting (HKCU ...\User Shell Folders\AppData), which any
// program the player runs can change, though the updater runs elevated: the
// folder may lie anywhere, and the core trusts no link below it.
bool Win32Machine::AppDataFolder(std::string& folder) {
  return KnownFolder(kRoamingAppData, folder);
}

Machine::SystemFolders Win32Machine::KnownSystemFolders() {
  SystemFolders folders;
  KnownFolder(kWindowsFolder, folders.windows);
  KnownFolder(kProgramFilesX86, folders.programFiles);
  KnownFolder(kProgramData, folders.programData);
  KnownFolder(kUserProfiles, folders.profiles);
  KnownFolder(kProfile, folders.userProfile);
  // A program of 32 bits is shown the other Program Files under the
  // known folder's id on Windows of 64 bits; the system's own is named
  // where only administrators write.
  UniqueHkey key;
  wchar_t data[MAX_PATH + 1] = {};
  DWORD type = REG_NONE, size = MAX_PATH * sizeof(wchar_t);
  std::string native;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, key.Receive()) == ERROR_SUCCESS &&
      RegQueryValueExW(key.Get(), L"ProgramW6432Dir", nullptr, &type,
                       reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) &&
      FromSystem(std::wstring(data, wcsnlen(data, size / sizeof(wchar_t))), native)) {
    folders.nativeProgramFiles = native;
  } else {
    KnownFolder(kProgramFiles, folders.nativeProgramFiles);
  }
  return folders;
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

bool Win32Machine::ReadRecordedRun(std::string& record) {
  record.clear();
  UniqueHkey key;
  if (OpenGameKey(KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
  // Anything else there (too long, another type) is a record, of no run of this updater's.
  return ReadShortText(key.Get(), kRunValue, kLongestRunRecord, record) != ERROR_FILE_NOT_FOUND;
}

bool Win32Machine::RecordRun(const std::string& record, std::string& error) {
  std::wstring wide;
  if (!WideOf(record, wide)) {
    error = "the record is not UTF-8";
    return false;
  }
  // On the disk before the journal it vouches for is made.
  return SetGameValues({TextValue(kRunValue, wide)}, true, error);
}

bool Win32Machine::ClearRecordedRun(std::string& error) {
  UniqueHkey key;
  LONG status = OpenGameKey(KEY_SET_VALUE, key);
  if (status == ERROR_SUCCESS) status = RegDeleteValueW(key.Get(), kRunValue);
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) error = SystemMessage(status);
  return status == ERROR_SUCCESS;
}
