#include "win32/LogFile.h"

#include <cstring>
#include <vector>

namespace {

const wchar_t kLogName[] = L"TarnUpdater.log";
const wchar_t kPreviousLogName[] = L"TarnUpdater.previous.log";

std::wstring WithSeparator(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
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

}  // namespace

LogFile::LogFile() { InitializeCriticalSection(&lock_); }

LogFile::~LogFile() {
  Close();
  DeleteCriticalSection(&lock_);
}

bool LogFile::OpenIn(const std::wstring& folder) {
  if (folder.empty()) return false;
  const std::wstring path = WithSeparator(folder) + kLogName;
  const std::wstring previous = WithSeparator(folder) + kPreviousLogName;
  // The last run's log is what a player is most likely to be asked for after
  // running the updater once more; a missing one is no reason to stop.
  MoveFileExW(path.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING);
  // Readable meanwhile: a player may look at it while the run goes on.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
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
  std::string shown;
  if (written_ && !path_.empty()) {
    const int size =
        WideCharToMultiByte(CP_ACP, 0, path_.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      shown.assign(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_ACP, 0, path_.c_str(), -1, &shown[0], size, nullptr, nullptr);
      shown.resize(static_cast<size_t>(size) - 1);
    }
  }
  LeaveCriticalSection(&lock_);
  return shown;
}
