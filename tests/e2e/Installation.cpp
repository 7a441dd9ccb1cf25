/*
 * Sets up and tears down a throwaway game installation for a test: folders under the temporary
 * folder, a copy of the updater, and the registry values that lead the updater to the game. The
 * constructor saves the machine's install path before replacing it, and the destructor puts it
 * back and deletes the folders. That registry key is shared by the whole machine, so installations
 * must not overlap in time. The free functions are the file helpers underneath, which throw on
 * failure where a test could not go on; the Unix link helpers work only under Wine and report
 * failure by returning false.
 */
#include "Installation.h"

#include <shlobj.h>
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "Handle.h"
#include "Player.h"
#include "tests/support/FolderTree.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {

namespace {

// The number is the thread's last error at the moment of this call, so build the exception before
// anything else can change it.
std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

std::string TempDir() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // On success the length excludes the terminator; a larger value is the size that would have been
  // needed, and the buffer then holds no path.
  if (length == 0 || length > MAX_PATH) throw Failure("no temporary folder");
  std::string dir = Utf8Name(std::wstring(buffer, length));
  // Callers append "\\" and a name themselves, so the trailing backslash goes.
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  return dir;
}

// Tells apart installations made by one process within the same clock tick, when process id and
// tick count are equal.
int g_counter = 0;

// The registry value as the updater reads it: the 32-bit view.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// The application-data folders AppDataGameDir made, innermost first. The
// tests remove the files they put there; the folders go when the program
// ends, if nothing was left in them.
struct MadeAppDataFolders {
  // Kept in removal order: a child folder must precede its parent, because RemoveDirectoryW
  // refuses a folder that is not empty.
  std::vector<std::string> folders;
  ~MadeAppDataFolders() {
    for (const std::string& folder : folders) RemoveDirectoryW(LongName(folder).c_str());
  }
} g_madeAppDataFolders;

}  // namespace

// Replaces an existing file entirely. The parent folder must exist, and a short write counts as a
// failure.
void WriteFile(const std::string& path, const std::string& content) {
  Handle file(CreateFileW(LongName(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Failure("could not create " + path);
  DWORD written = 0;
  if (!::WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr) ||
      written != content.size())
    throw Failure("could not write " + path);
}

std::string ReadFile(const std::string& path) {
  // Sharing only reads makes the open fail, and so throw, while another process still holds the
  // file open for writing.
  Handle file(CreateFileW(LongName(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw Failure("could not open " + path);
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  return content;
}

// False for a folder, and for any path whose attributes cannot be read.
bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(LongName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(LongName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return;
  const size_t slash = path.find_last_of('\\');
  // Stops the recursion at the drive: in "C:\a" the last backslash is at index 2, so "C:" is never
  // created, while "C:\a\b" has it at 4 and makes "C:\a" first.
  if (slash != std::string::npos && slash > 2) MakeDirectories(path.substr(0, slash));
  // A folder that appeared since the check above is as good as one made here.
  if (!CreateDirectoryW(LongName(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw Failure("could not create folder " + path);
}

void RemoveTree(const std::string& path) { RemoveFolderTree(path); }

// Merges into `to`: files of the same name are overwritten, others there stay.
void CopyTree(const std::string& from, const std::string& to) {
  MakeDirectories(to);
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((LongName(from) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) throw Failure("could not list " + from);
  do {
    const std::string name = Utf8Name(entry.cFileName);
    // Following these two entries would make the recursion endless.
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyTree(from + "\\" + name, to + "\\" + name);
    } else if (!CopyFileW(LongName(from + "\\" + name).c_str(), LongName(to + "\\" + name).c_str(),
                          FALSE)) {
      // A search handle needs FindClose, not CloseHandle, so the Handle class cannot own it and it
      // is closed by hand before the throw.
      FindClose(find);
      throw Failure("could not copy " + from + "\\" + name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

namespace {

// The Unix path Wine keeps a Windows path at; empty outside Wine.
std::string UnixPath(const std::string& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // The function is a Wine export, so its absence means plain Windows. The empty result makes the
  // link functions give up before starting a shell.
  if (unixFileName == nullptr) return std::string();
  char* name = unixFileName(LongName(path).c_str());
  if (name == nullptr) return std::string();
  const std::string unix = name;
  // Wine allocates the name on the process heap and leaves freeing it to the caller, hence the
  // copy first.
  HeapFree(GetProcessHeap(), 0, name);
  return unix;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a command of the Unix shell (Wine starts a Unix program given by its
// Unix path) and waits for it to end. The command goes as one argument in
// double quotes, so paths in it are put in single quotes. Wine's handle of
// such a process is signalled at once and carries no exit code: the command
// says it is done by a marker file.
bool RunShell(const std::string& command) {
  static int count = 0;
  // Process id and a running count give each command its own marker, so one command's end is not
  // taken for another's.
  const std::string done = TempDir() + "\\tarn-shell-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(++count) + ".done";
  const std::string doneUnix = UnixPath(done);
  if (doneUnix.empty()) return false;
  // The semicolon writes the marker whether or not the command succeeded. A true result therefore
  // means only that the shell got to the end; callers must check the effect themselves.
  std::wstring commandLine =
      L"/bin/sh -c \"" + WideName(command + "; : > " + Quoted(doneUnix)) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Wine maps Z: to the Unix root by default. CreateProcessW may write into the command line, so
  // it gets the string's own buffer and not a constant.
  if (!CreateProcessW(L"Z:\\bin\\sh", &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Polls every 20 ms for up to 10 seconds, that is 500 times.
  for (int waited = 0; waited < 10000 && !FileExists(done); waited += 20) Sleep(20);
  const bool ended = FileExists(done);
  DeleteFileW(LongName(done).c_str());
  return ended;
}

}  // namespace

bool MakeUnixLink(const std::string& link, const std::string& target) {
  const std::string from = UnixPath(link), to = UnixPath(target);
  if (from.empty() || to.empty()) return false;
  // RunShell cannot tell whether ln worked, so the link itself is checked afterwards.
  return RunShell("ln -s -- " + Quoted(to) + " " + Quoted(from)) && IsUnixLink(link);
}

void RemoveUnixLink(const std::string& link) {
  const std::string path = UnixPath(link);
  // The test guards a real file or folder at that path from deletion, and rm without -r removes
  // the link, not what it points to.
  if (!path.empty()) RunShell("test -L " + Quoted(path) + " && rm -f -- " + Quoted(path));
}

bool IsUnixLink(const std::string& path) {
  const std::string unix = UnixPath(path);
  if (unix.empty()) return false;
  // test -L answers through its exit code, which does not come back: a
  // marker file does.
  const std::string marker = path + ".is-link";
  // A marker left from before would be read as a yes.
  DeleteFileW(LongName(marker).c_str());
  RunShell("test -L " + Quoted(unix) + " && : > " + Quoted(UnixPath(marker)));
  const bool linked = FileExists(marker);
  DeleteFileW(LongName(marker).c_str());
  return linked;
}

Installation::Installation(const std::string& updaterExe, const std::string& installParent,
                           const std::string& installLeaf) {
  // For process 412 at tick 90500 the first installation is "tarn-e2e-412-90500-1". With
  // `installParent` given, the same leaf is also used there, and the game folder lies in that
  // second tree, which the destructor removes as well.
  const std::string leaf = "tarn-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount()) + "-" + std::to_string(++g_counter);
  root_ = TempDir() + "\\" + leaf;
  if (!installParent.empty()) installRoot_ = installParent + "\\" + leaf;
  installDir_ = (installRoot_.empty() ? root_ : installRoot_) + "\\" + installLeaf;
  shippedDir_ = root_ + "\\shipped";
  elsewhereDir_ = root_ + "\\elsewhere";
  MakeDirectories(installDir_);
  MakeDirectories(shippedDir_);
  MakeDirectories(elsewhereDir_);

  // The copy sits in the shipped folder, where WriteScript puts the script and WriteShipped the
  // files. All file work comes before the registry is changed, so a failure up to here leaves the
  // machine's install path alone.
  updaterExe_ = shippedDir_ + "\\TarnUpdater.exe";
  if (!CopyFileW(LongName(NativePath(updaterExe)).c_str(), LongName(updaterExe_).c_str(), FALSE))
    throw Failure("could not copy " + updaterExe);

  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideName(kRegistryKey).c_str(), 0, KEY_QUERY_VALUE | kView,
                    key.Out()) == ERROR_SUCCESS) {
    wchar_t value[1024] = {};
    // Registry strings need not be terminated. Holding back one character keeps the last zero of
    // the buffer as the terminator.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.Get(), WideName(kRegistryValue).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      hadValue_ = true;
      savedValue_ = Utf8Name(value);
    }
  }
  // Only after the old value is saved above; the other way round, the destructor would restore
  // this test's own path.
  SetInstallPath(installDir_);
  RemoveRecordedRelease();
}

// Registry first, folders last, so the install path no longer names this folder by the time it is
// deleted.
Installation::~Installation() {
  RemoveRecordedRelease();
  if (hadValue_)
    SetInstallPath(savedValue_);
  else
    RemoveInstallPath();
  if (!installRoot_.empty()) RemoveTree(installRoot_);
  RemoveTree(root_);
}

void Installation::WriteScript(const std::string& xml) {
  script_ = xml;
  WriteFile(shippedDir_ + "\\UpdaterScript.xml", xml);
}

// Unlike WriteInstalled, this makes no folders: a subfolder in `relativePath` must exist already.
void Installation::WriteShipped(const std::string& relativePath,
                                const std::string& content) const {
  WriteFile(ShippedPath(relativePath), content);
}

void Installation::WriteInstalled(const std::string& relativePath,
                                  const std::string& content) const {
  const std::string path = InstalledPath(relativePath);
  // InstalledPath puts a backslash before the relative path, so the search finds one even for a
  // bare file name.
  MakeDirectories(path.substr(0, path.find_last_of('\\')));
  WriteFile(path, content);
}

std::string Installation::InstalledPath(const std::string& relativePath) const {
  return installDir_ + "\\" + relativePath;
}

std::string Installation::ShippedPath(const std::string& relativePath) const {
  return shippedDir_ + "\\" + relativePath;
}

void Installation::SetInstallPath(const std::string& path, uint32_t type) {
  const std::wstring wide = WideName(path);
  // The size is in bytes and includes the terminator: "C:\game" has 7 characters, so (7 + 1) * 2 =
  // 16.
  SetInstallPathValue(wide.c_str(), static_cast<uint32_t>((wide.size() + 1) * sizeof(wchar_t)),
                      type);
}

// Writes the bytes as given, without checking that they suit the type, so a test can store a
// string with no terminator or a value of the wrong type. The key is created if it does not exist.
void Installation::SetInstallPathValue(const void* data, uint32_t size, uint32_t type) {
  RegKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideName(kRegistryKey).c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | kView, nullptr, key.Out(), nullptr) != ERROR_SUCCESS)
    throw Failure("could not create the registry key");
  if (RegSetValueExW(key.Get(), WideName(kRegistryValue).c_str(), 0, type,
                     static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
    throw Failure("could not set the registry value");
}

// A missing key or value is fine, and the key itself stays.
void Installation::RemoveInstallPath() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideName(kRegistryKey).c_str(), 0, KEY_SET_VALUE | kView,
                    key.Out()) == ERROR_SUCCESS)
    RegDeleteValueW(key.Get(), WideName(kRegistryValue).c_str());
}

namespace {

// Works on the same key as the install path, but takes the value's name; the value is written only
// if the key could be opened.
void SetGameValue(const wchar_t* name, const void* data, uint32_t size, uint32_t type) {
  RegKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideName(Installation::kRegistryKey).c_str(), 0, nullptr,
                      0, KEY_SET_VALUE | kView, nullptr, key.Out(), nullptr) != ERROR_SUCCESS ||
      RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size) !=
          ERROR_SUCCESS)
    throw Failure("could not set a registry value");
}

}  // namespace

void Installation::SetRecordedRelease(const std::string& name, uint32_t order) {
  const std::wstring wide = WideName(name);
  SetGameValue(L"Release", wide.c_str(), uint32_t((wide.size() + 1) * sizeof(wchar_t)), REG_SZ);
  const DWORD value = order;
  SetGameValue(L"ReleaseOrder", &value, sizeof value, REG_DWORD);
}

// Replaces only the order with arbitrary data; a name set by SetRecordedRelease stays.
void Installation::SetRecordedOrderValue(const void* data, uint32_t size, uint32_t type) {
  SetGameValue(L"ReleaseOrder", data, size, type);
}

// Returns false if the key or either value cannot be read; `name` may already have been changed by
// then. A value that is read but has the wrong type still counts as recorded, and comes back as an
// empty name or an order of 0.
bool Installation::RecordedRelease(std::string& name, uint32_t& order) {
  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideName(kRegistryKey).c_str(), 0, KEY_QUERY_VALUE | kView,
                    key.Out()) != ERROR_SUCCESS)
    return false;
  wchar_t text[256] = {};
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key.Get(), L"Release", nullptr, &type, reinterpret_cast<BYTE*>(text),
                       &size) != ERROR_SUCCESS)
    return false;
  name = type == REG_SZ ? Utf8Name(text) : std::string();
  DWORD value = 0;
  // The query above left the text's byte count in `size`, so it must be set again for the number.
  size = sizeof value;
  if (RegQueryValueExW(key.Get(), L"ReleaseOrder", nullptr, &type,
                       reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return false;
  order = type == REG_DWORD ? value : 0;
  return true;
}

void Installation::RemoveRecordedRelease() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideName(kRegistryKey).c_str(), 0, KEY_SET_VALUE | kView,
                    key.Out()) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(key.Get(), L"Release");
  RegDeleteValueW(key.Get(), L"ReleaseOrder");
  // A run's record of itself goes with the release's: no test meets another's.
  RegDeleteValueW(key.Get(), L"UpdateRun");
}

std::string Installation::AppDataGameDir() {
  wchar_t appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
    throw std::runtime_error("no application data folder");
  const std::string publisher = Utf8Name(appData) + "\\Ostrell Works";
  const std::string dir = publisher + "\\orlith";
  // Both are looked up before MakeDirectories, which may create either. Folders that were there
  // before are not listed for removal, and a later call finds both present and adds nothing twice.
  const bool hadPublisher = DirectoryExists(publisher), hadDir = DirectoryExists(dir);
  MakeDirectories(dir);
  if (!hadDir) g_madeAppDataFolders.folders.push_back(dir);
  if (!hadPublisher) g_madeAppDataFolders.folders.push_back(publisher);
  return dir;
}

std::string Installation::UniqueName(const std::string& stem) const {
  // Takes the last part of the root path, so "victim" becomes "victim-tarn-e2e-412-90500-1". This
  // keeps files that tests put outside their own folders from colliding.
  return stem + "-" + root_.substr(root_.find_last_of('\\') + 1);
}

}  // namespace tarn_e2e
