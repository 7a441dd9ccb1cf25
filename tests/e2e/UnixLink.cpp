#include "UnixLink.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "GameData.h"
#include "Handle.h"
#include "Installation.h"

namespace tarn_e2e {

namespace {

// kernel32's own export under Wine: the Unix name of a DOS path (the last
// step need not exist), in memory from the process heap.
using UnixNameOf = char*(CDECL*)(const wchar_t*);

UnixNameOf UnixNameFunction() {
  return reinterpret_cast<UnixNameOf>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
}

std::wstring Wide(const std::string& narrow) {
  std::wstring wide(narrow.size() + 1, L'\0');
  wide.resize(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, &wide[0],
                                  static_cast<int>(wide.size())) - 1);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  std::string narrow(wide.size() * 2 + 1, '\0');
  narrow.resize(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &narrow[0],
                                    static_cast<int>(narrow.size()), nullptr, nullptr) - 1);
  return narrow;
}

std::string UnixName(const std::string& dosPath) {
  const UnixNameOf function = UnixNameFunction();
  if (function == nullptr) throw std::runtime_error("no Unix names outside Wine");
  char* name = function(Wide(dosPath).c_str());
  if (name == nullptr) throw std::runtime_error("no Unix name for " + dosPath);
  std::string unix = name;
  HeapFree(GetProcessHeap(), 0, name);
  return unix;
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Polls for up to ten seconds.
template <typename Done>
bool WaitUntil(Done done) {
  for (DWORD waited = 0; waited < 10000; waited += 10) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

std::string Quoted(const std::string& unixPath) { return "'" + unixPath + "'"; }

int g_commands = 0;

// Runs a shell command line on the Unix side and waits for it to end. Wine
// starts a Unix program named by its DOS path natively, but hands back no
// handle to wait on and no exit code; the command says it is done by making
// a marker file in the temporary folder.
void RunUnixShell(const std::string& command) {
  char temp[MAX_PATH + 1] = {};
  if (GetTempPathA(sizeof temp, temp) == 0) throw std::runtime_error("no temporary folder");
  const std::string marker = std::string(temp) + "tarn-unix-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++g_commands) + ".done";
  const char program[] = "Z:\\bin\\sh";
  std::string commandLine = std::string(program) + " -c \"" + command + "; : > " +
                            Quoted(UnixName(marker)) + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    throw std::runtime_error("could not start " + std::string(program) + " (error " +
                             std::to_string(GetLastError()) + ")");
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  const bool done = WaitUntil([&] { return FileExists(marker); });
  DeleteFileA(marker.c_str());
  if (!done) throw std::runtime_error("the Unix command did not end: " + command);
}

// Whether anything, even a link leading nowhere, stands at `path`: the
// folder's listing shows the name.
bool NameStands(const std::string& path) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

bool UnixLink::Supported() { return UnderWine() && UnixNameFunction() != nullptr; }

UnixLink::UnixLink(const std::string& link, const std::string& target) : link_(link) {
  if (NameStands(link)) throw std::runtime_error(link + " is there already");
  RunUnixShell("ln -sT " + Quoted(UnixName(target)) + " " + Quoted(UnixName(link)));
  made_ = true;
  // A link to nothing is not seen from this side at all.
  const std::string real = RealPath(target);
  if (!real.empty() && RealPath(link) != real)
    throw std::runtime_error("no link from " + link + " to " + target);
}

UnixLink::~UnixLink() {
  try {
    Remove();
  } catch (const std::exception&) {
    // A destructor does not throw; a link that stays shows in the next test.
  }
}

void UnixLink::Remove() {
  if (!made_) return;
  made_ = false;
  // Without -r: a folder that took the link's name stays for the test's own removal.
  RunUnixShell("rm -f " + Quoted(UnixName(link_)));
}

std::string RealPath(const std::string& path) {
  Handle file(CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::string();
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetFinalPathNameByHandleW(file.Get(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= buffer.size()) return std::string();
  std::wstring real(buffer.data(), length);
  if (real.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    real = L"\\" + real.substr(7);
  else if (real.compare(0, 4, L"\\\\?\\") == 0)
    real = real.substr(4);
  return Narrow(real);
}

bool IsPlainName(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  const std::string real = RealPath(path), parent = RealPath(ParentOf(path));
  const std::string expected = parent + path.substr(path.find_last_of('\\'));
  return !real.empty() && !parent.empty() && lstrcmpiA(real.c_str(), expected.c_str()) == 0;
}

}  // namespace tarn_e2e
