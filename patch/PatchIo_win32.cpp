#include "patch/PatchIo.h"

#include <fcntl.h>
#include <io.h>
#include <cerrno>
#include <windows.h>

namespace patchio {

int OpenForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT, 0); }

int OpenForWriting(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
}

int32_t Seek(int fd, int32_t offset, int origin) { return _lseek(fd, offset, origin); }

int Read(int fd, void* buffer, uint32_t count) { return _read(fd, buffer, count); }

// Windows has no call that maps fresh private pages ahead of their first
// write; they fault in as they are written.
void PrepareDestination(void*, uint32_t) {}

// One ReadFile at an explicit offset: the handle is synchronous, so the call
// waits for the bytes, and a single call (rather than a seek and a read)
// matters under Wine, where every call costs several microseconds.
int ReadAt(int fd, void* buffer, uint32_t count, int64_t offset) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED position = {};
  position.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(handle, buffer, count, &got, &position)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return int(got);
}

// Windows fails a write to a full disk with ERROR_DISK_FULL. Wine instead
// writes what fits and reports success, and the runtime's _write passes the
// short count on; the rest is asked for again, and a write that then takes
// nothing without an error is given Windows' own reason.
int Write(int fd, const void* buffer, uint32_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const int written = _write(fd, bytes + done, count - done);
    // The runtime itself turns a write of nothing into ENOSPC, keeping
    // whatever last error there was.
    if (written < 0 && errno == ENOSPC) SetLastError(ERROR_DISK_FULL);
    if (written < 0) return done == 0 ? -1 : int(done);
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return done == 0 ? -1 : int(done);
    }
    done += uint32_t(written);
  }
  return int(done);
}

int Close(int fd) { return _close(fd); }

int Replace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int Remove(const char* path) { return DeleteFileA(path) ? 0 : -1; }

int SeekStream(FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET); }

bool SystemErrorText(char* text, size_t size) {
  // The C runtime reports through errno, but the updater has always shown the
  // system's own text here; the two agree for the failures that matter
  // (missing file, access denied), since the runtime fails in a system call.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     GetLastError(), 0, text, static_cast<DWORD>(size), nullptr);
  if (length == 0 && size > 0) text[0] = '\0';
  return length != 0;
}

int UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return __builtin_popcountll(uint64_t(process));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

}  // namespace patchio
