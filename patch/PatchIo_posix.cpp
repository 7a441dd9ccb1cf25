#include "patch/PatchIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace patchio {

int OpenForReading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int OpenForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int32_t Seek(int fd, int32_t offset, int origin) {
  const off_t position = lseek(fd, offset, origin);
  if (position > INT32_MAX) {
    // The Windows build cannot go past 2 GiB either; keep both alike.
    errno = EFBIG;
    return -1;
  }
  return int32_t(position);
}

int Read(int fd, void* buffer, uint32_t count) { return int(read(fd, buffer, count)); }

int Write(int fd, const void* buffer, uint32_t count) {
  // Linux caps one write a little below 2 GiB; finish what the first call left.
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t written = write(fd, bytes + done, count - done);
    if (written <= 0) return done == 0 ? -1 : int(done);
    done += uint32_t(written);
  }
  return int(done);
}

int Close(int fd) { return close(fd); }

int SeekStream(FILE* file, int64_t offset) { return fseeko(file, off_t(offset), SEEK_SET); }

void WriteSystemErrorText() { printf("%s", strerror(errno)); }

}  // namespace patchio
