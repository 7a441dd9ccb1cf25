#include "win32/FileHolders.h"

#include <windows.h>
#include <restartmanager.h>

#include <cwchar>

#include "platform/SystemPath.h"
#include "win32/Handles.h"
#include "win32/SystemLibrary.h"

namespace {

using StartSessionFunction = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using EndSessionFunction = DWORD(WINAPI*)(DWORD);
using RegisterResourcesFunction = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*,
                                                 UINT, LPCWSTR*);
using GetListFunction = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);

// Room for as many holders as a file usually has.
constexpr UINT kMostHolders = 16;

// One Restart Manager session, ended on every way out.
class RestartManagerSession {
 public:
  RestartManagerSession(StartSessionFunction start, EndSessionFunction end) : end_(end) {
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    open_ = start(&handle_, 0, key) == ERROR_SUCCESS;
  }
  ~RestartManagerSession() {
    if (open_) end_(handle_);
  }
  RestartManagerSession(const RestartManagerSession&) = delete;
  RestartManagerSession& operator=(const RestartManagerSession&) = delete;

  bool Open() const { return open_; }
  DWORD Handle() const { return handle_; }

 private:
  EndSessionFunction end_;
  DWORD handle_ = 0;
  bool open_ = false;
};

// The path as the Restart Manager compares it with the files programs have
// open: the plain form where it fits, the extended-length one beyond.
std::wstring RegisteredForm(const std::wstring& system) {
  std::wstring plain = system;
  if (plain.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    plain = L"\\\\" + plain.substr(8);
  else if (plain.compare(0, 4, L"\\\\?\\") == 0)
    plain = plain.substr(4);
  return plain.size() < MAX_PATH ? plain : system;
}

// The program file's name of the process the Restart Manager saw, when that
// very process (not a later one given the same id) can still be opened.
std::string ProgramName(const RM_UNIQUE_PROCESS& process) {
  UniqueHandle opened(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.dwProcessId));
  if (!opened.Valid()) return std::string();
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  if (!GetProcessTimes(opened.Get(), &created, &exited, &kernel, &user) ||
      CompareFileTime(&created, &process.ProcessStartTime) != 0)
    return std::string();
  WCHAR image[32768];
  DWORD length = static_cast<DWORD>(sizeof image / sizeof image[0]);
  if (!QueryFullProcessImageNameW(opened.Get(), 0, image, &length)) return std::string();
  const std::wstring full(image, length);
  const size_t slash = full.find_last_of(L"\\/");
  return Utf8FromWide(slash == std::wstring::npos ? full : full.substr(slash + 1));
}

}  // namespace

std::vector<FileHolder> FileHoldersOf(const std::string& path) {
  std::vector<FileHolder> holders;
  std::wstring system;
  if (!ToSystemPath(path, system)) return holders;
  const UniqueModule library(LoadSystemLibrary(L"rstrtmgr.dll"));
  const auto start = library.Find<StartSessionFunction>("RmStartSession");
  const auto end = library.Find<EndSessionFunction>("RmEndSession");
  const auto registerResources = library.Find<RegisterResourcesFunction>("RmRegisterResources");
  const auto getList = library.Find<GetListFunction>("RmGetList");
  if (start == nullptr || end == nullptr || registerResources == nullptr || getList == nullptr)
    return holders;

  const RestartManagerSession session(start, end);
  if (!session.Open()) return holders;
  const std::wstring registered = RegisteredForm(system);
  LPCWSTR files[] = {registered.c_str()};
  if (registerResources(session.Handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS)
    return holders;

  // Another program may open the file between asking how many and asking
  // who: a list that grew meanwhile is asked for again.
  std::vector<RM_PROCESS_INFO> found(kMostHolders);
  UINT count = 0;
  DWORD status = ERROR_MORE_DATA;
  for (int attempt = 0; attempt < 3 && status == ERROR_MORE_DATA; ++attempt) {
    UINT needed = 0;
    count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    status = getList(session.Handle(), &needed, &count, found.data(), &reasons);
    if (status == ERROR_MORE_DATA) found.resize(needed);
  }
  if (status != ERROR_SUCCESS) return holders;
  for (UINT i = 0; i < count && i < found.size(); ++i) {
    const RM_PROCESS_INFO& info = found[i];
    FileHolder holder;
    holder.name = Utf8FromWide(
        std::wstring(info.strAppName, wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME + 1)));
    holder.exe = ProgramName(info.Process);
    holder.processId = info.Process.dwProcessId;
    holders.push_back(holder);
  }
  return holders;
}
