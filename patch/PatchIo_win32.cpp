#include "patch/PatchIo.h"

#include <fcntl.h>
#include <io.h>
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

int Write(int fd, const void* buffer, uint32_t count) { return _write(fd, buffer, count); }

int Close(int fd) { return _close(fd); }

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

}  // namespace patchio
