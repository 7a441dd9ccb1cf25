#include "patch/PatchIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace patchio {

int OpenForReading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

FILE* OpenStream(const char* path) { return fopen(path, "rb"); }

int OpenForWriting(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

static_assert(sizeof(off_t) == 8, "offsets past 2 GiB need a 64-bit off_t");

int64_t Seek(int fd, int64_t offset, int origin) { return lseek(fd, off_t(offset), origin); }

// A large write into fresh memory faults its destination in one page at a
// time, 65536 faults per 256 MiB; one call that maps them all first is
// cheaper. Only pages the caller fills anyway get mapped, and only whole pages
// inside the range. Huge pages (MADV_HUGEPAGE) were measured slower on the
// benchmark machine: its hypervisor takes back free 2 MiB blocks, so each huge
// page comes back unbacked and costs more to fill than 512 small ones.
void PrepareDestination(void* buffer, uint32_t count) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t pageMask = uintptr_t(sysconf(_SC_PAGESIZE)) - 1;
  const uintptr_t first = (uintptr_t(buffer) + pageMask) & ~pageMask;
  const uintptr_t end = (uintptr_t(buffer) + count) & ~pageMask;
  if (end <= first) return;
  // Where the kernel lacks it, pages fault in as before, so a failure here
  // must not show through errno either.
  const int savedErrno = errno;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  errno = savedErrno;
#else
  (void)buffer;
  (void)count;
#endif
}

int Read(int fd, void* buffer, uint32_t count) {
  if (count >= (uint32_t(1) << 20)) PrepareDestination(buffer, count);
  return int(read(fd, buffer, count));
}

int ReadAt(int fd, void* buffer, uint32_t count, int64_t offset) {
  return int(pread(fd, buffer, count, off_t(offset)));
}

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

namespace {

// rename() would replace a file that the caller may not write, as long as
// its folder is writable; writing over it in place, as the engine once did,
// was refused. Asking for write access first keeps that refusal (and its
// text). O_NONBLOCK so that a FIFO without a reader cannot hold the call.
int Replace(const char* from, const char* to) {
  const int probe = open(to, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe != -1) {
    close(probe);
  } else if (errno != ENOENT) {
    return -1;
  }
  return rename(from, to);
}

constexpr int kPartialNames = 64;

}  // namespace

int CreatePartial(const std::string& base, std::string& path) {
  static std::atomic<unsigned> count{0};
  const std::string stem = base + "." + std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < kPartialNames; ++attempt) {
    path = stem + std::to_string(++count) + ".partial";
    // O_EXCL: a link standing at the name is not followed, and fails the call.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd != -1 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int KeepPartial(int fd, const std::string& path, const char* to) {
  if (close(fd) == -1 || Replace(path.c_str(), to) != 0) {
    const int error = errno;
    unlink(path.c_str());
    errno = error;
    return -1;
  }
  return 0;
}

void DiscardPartial(int fd, const std::string& path) {
  const int error = errno;
  close(fd);
  unlink(path.c_str());
  errno = error;
}

int SeekStream(FILE* file, int64_t offset) { return fseeko(file, off_t(offset), SEEK_SET); }

bool SystemErrorText(char* text, size_t size) {
  snprintf(text, size, "%s", strerror(errno));
  return text[0] != '\0';
}

}  // namespace patchio

#if defined(__linux__)
#include <sched.h>
#endif

namespace patchio {

int UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? int(cores) : 1;
}

}  // namespace patchio
