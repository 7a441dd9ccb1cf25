#include "patch/PatchIo.h"

#include <fcntl.h>
#include <io.h>
#include <cerrno>
#include <cstring>
#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/OpenFilePath_win32.h"
#include "platform/SystemPath.h"

namespace patchio {

namespace {

// A descriptor over a handle; on failure the handle is closed and the last
// error says why.
int Descriptor(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

// The sharing the runtime's own _open gave: others may read and write.
HANDLE OpenHandle(const char* path, DWORD access, DWORD share, DWORD disposition) {
  std::wstring wide;
  if (!ToSystemPath(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool MarkForDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

bool RenameOpenFile(HANDLE handle, const char* to) {
  std::wstring target;
  return ToSystemPath(to, target) && ::RenameOpenFile(handle, target);
}

constexpr int kPartialNames = 64;

}  // namespace

int OpenForReading(const char* path) {
  return Descriptor(OpenHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
                    _O_RDONLY);
}

FILE* OpenStream(const char* path) {
  const int fd = OpenForReading(path);
  if (fd == -1) return nullptr;
  FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    _close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

int OpenForWriting(const char* path) {
  return Descriptor(OpenHandle(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
                    _O_WRONLY);
}

int64_t Seek(int fd, int64_t offset, int origin) { return _lseeki64(fd, offset, origin); }

int Read(int fd, void* buffer, uint32_t count) { return _read(fd, buffer, count); }

// Windows has no call that maps fresh private pages ahead of their first
// write; they fault in as they are written.
void PrepareDestination(void*, uint32_t) {}

// A seek and a read on the handle rather than one ReadFile given the offset
// in an OVERLAPPED: under Wine 8 a read given an OVERLAPPED makes a round
// trip to the wine server on top of the read itself, 37 us against 9 us for
// the pair (64 KiB pieces of a cached file), and the old file of a patch with
// many triples is read tens of thousands of times. The descriptor's position
// is the engine's own: nothing else reads through it.
int ReadAt(int fd, void* buffer, uint32_t count, int64_t offset) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return -1;
  DWORD got = 0;
  if (!ReadFile(handle, buffer, count, &got, nullptr)) return -1;
  return int(got);
}

// Windows fails a write to a full disk with ERROR_DISK_FULL. Wine instead
// writes what fits and reports success for the short write; the C runtime's
// _write then fails with no error code at all, and the reason read as the
// text for "no error". So the handle is written directly: the rest is asked
// for again, and a write that takes nothing without an error is a full disk.
int Write(int fd, const void* buffer, uint32_t count) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes + done, count - done, &written, nullptr)) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DISK_FULL);
      return done == 0 ? -1 : int(done);
    }
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return done == 0 ? -1 : int(done);
    }
    done += written;
  }
  return int(done);
}

int Close(int fd) { return _close(fd); }

int CreatePartial(const std::string& base, std::string& path) {
  static std::atomic<unsigned> count{0};
  const std::string stem = base + "." + std::to_string(GetCurrentProcessId()) + ".";
  for (int attempt = 0; attempt < kPartialNames; ++attempt) {
    path = stem + std::to_string(++count) + ".partial";
    // Write and delete only: nobody else needs it before it is in place.
    const HANDLE file = OpenHandle(path.c_str(), GENERIC_WRITE | DELETE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
      // Taken: a leftover of an earlier process of the same number, or
      // something planted; the next count, never the file that is there.
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return -1;
    }
    // Deleted by the system when the handle goes, however the process ends,
    // until KeepPartial takes that back. Where the file system cannot mark
    // it, it is merely left behind after a kill.
    MarkForDeletion(file, true);
    return Descriptor(file, _O_WRONLY);
  }
  SetLastError(ERROR_FILE_EXISTS);
  return -1;
}

int KeepPartial(int fd, const std::string& path, const char* to) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Through the handle: what is renamed is the file written, even if its name
  // has meanwhile been given to something else.
  if (!MarkForDeletion(file, false) || !RenameOpenFile(file, to)) {
    const DWORD error = GetLastError();
    DiscardPartial(fd, path);
    SetLastError(error);
    return -1;
  }
  return _close(fd) == 0 ? 0 : -1;
}

void DiscardPartial(int fd, const std::string&) {
  const DWORD error = GetLastError();
  MarkForDeletion(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), true);
  _close(fd);
  SetLastError(error);
}

int SeekStream(FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET); }

bool SystemErrorText(char* text, size_t size) {
  // The C runtime reports through errno, but the updater has always shown the
  // system's own text here; the two agree for the failures that matter
  // (missing file, access denied), since the runtime fails in a system call.
  if (size == 0) return false;
  const std::string message = SystemMessage(GetLastError());
  size_t length = message.size() < size - 1 ? message.size() : size - 1;
  // A cut falls between characters, never inside one.
  if (length < message.size()) {
    while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(text, message.data(), length);
  text[length] = '\0';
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
