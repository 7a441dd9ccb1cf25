#include "win32/LogFile.h"

#include <cstring>
#include <vector>

#include "platform/LongPath.h"
#include "platform/SystemPath.h"
#include "platform/OpenFilePath_win32.h"

namespace {

const wchar_t kLogName[] = L"TarnUpdater.log";
const wchar_t kPreviousLogName[] = L"TarnUpdater.previous.log";
// UTF-8's byte-order mark: Notepad, on every Windows version, then reads the
// file as UTF-8 rather than in the code page.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

std::wstring WithSeparator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

// The form the system takes at any length; empty for a folder it cannot be.
std::wstring Extended(const std::wstring& path) {
  std::u16string extended;
  if (!ExtendedLengthPath(std::u16string(path.begin(), path.end()), extended))
    return std::wstring();
  return std::wstring(extended.begin(), extended.end());
}

// The user's temporary folder, through the wide call: a user name outside the
// code page would otherwise turn into '?' and name a folder that is not there.
std::wstring TempFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 2, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length >= buffer.size()) {
    buffer.assign(length + 1, L'\0');
    length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0 || length >= buffer.size()) return std::wstring();
  return std::wstring(buffer.data(), length);
}

// Where the system says the open file or folder really is, links resolved.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path;
  return FinalPathOf(handle, path) ? path : std::wstring();
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() &&
         CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// The last run's log becomes the previous one, if it is a file of this folder
// and no link. A link planted under the log's name is not followed: renamed
// or deleted through such a name, Wine moves or deletes what it points at,
// and Windows would keep its target as "the previous log". It stays, to be
// replaced as a link by the new log.
void KeepLastLog(const std::wstring& folder, const std::wstring& log,
                 const std::wstring& previous) {
  const HANDLE last = CreateFileW(log.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (last == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION information = {};
  const HANDLE here = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Windows marks a link as a reparse point; Wine does not, but resolves it
  // in the path it gives for the handle.
  const bool plainFile =
      here != INVALID_HANDLE_VALUE && GetFileInformationByHandle(last, &information) &&
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      SamePath(FinalPath(last), WithSeparator(FinalPath(here)) + kLogName);
  if (here != INVALID_HANDLE_VALUE) CloseHandle(here);
  if (plainFile) RenameOpenFile(last, previous);
  CloseHandle(last);
}

}  // namespace

LogFile::LogFile() { InitializeCriticalSection(&lock_); }

LogFile::~LogFile() {
  Close();
  DeleteCriticalSection(&lock_);
}

bool LogFile::OpenIn(const std::wstring& given) {
  const std::wstring folder = Extended(given);
  if (folder.empty()) return false;
  const std::wstring path = WithSeparator(folder) + kLogName;
  // The last run's log is what a player is most likely to be asked for after
  // running the updater once more; a missing one is no reason to stop.
  KeepLastLog(folder, path, WithSeparator(folder) + kPreviousLogName);

  // Made new under a name of this process's own, then put in the log's place:
  // nothing that stands at either name is ever opened, and whatever is still
  // at the log's name (a link) is replaced as it is.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int count = 1; count <= 8 && file == INVALID_HANDLE_VALUE; ++count) {
    const std::wstring fresh = WithSeparator(folder) + L"TarnUpdater." +
                               std::to_wstring(GetCurrentProcessId()) + L"." +
                               std::to_wstring(count) + L".new";
    // Readable meanwhile: a player may look at it while the run goes on.
    file = CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD markLength = DWORD(sizeof kByteOrderMark - 1);
  if (!RenameOpenFile(file, path) ||
      !WriteFile(file, kByteOrderMark, markLength, &written, nullptr) || written != markLength) {
    FILE_DISPOSITION_INFO remove = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file);
    return false;
  }
  file_ = file;
  path_ = path;
  return true;
}

void LogFile::Open(const std::wstring& folder) {
  EnterCriticalSection(&lock_);
  if (file_ == INVALID_HANDLE_VALUE && !OpenIn(folder)) OpenIn(TempFolder());
  LeaveCriticalSection(&lock_);
}

void LogFile::Write(const char* text) {
  EnterCriticalSection(&lock_);
  if (file_ != INVALID_HANDLE_VALUE && text != nullptr && text[0] != '\0') {
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    if (WriteFile(file_, text, length, &written, nullptr) && written == length) {
      written_ = true;
    } else {
      // A full disk or a lost drive: the update goes on without its copy.
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
  }
  LeaveCriticalSection(&lock_);
}

void LogFile::Close() {
  EnterCriticalSection(&lock_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&lock_);
}

std::string LogFile::ShownPath() {
  EnterCriticalSection(&lock_);
  const std::string shown = written_ && !path_.empty() ? FromSystemPath(path_) : std::string();
  LeaveCriticalSection(&lock_);
  return shown;
}
