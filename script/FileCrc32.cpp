#include "script/FileCrc32.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

// Each read costs a system call, which under Wine costs far more than on
// Windows: 256-byte pieces held a cached file to under 1 GB/s there, 64 KiB
// ones leave the time to the checksum itself (zlib's, several GB/s).
constexpr size_t kPieceSize = 64 * 1024;

}  // namespace

uint32_t FileCrc32(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
  if (!file) return 0;
  // The pieces are as large as the stream's own buffer would be, so it gets
  // none: each fread goes straight into `buffer`.
  setvbuf(file.get(), nullptr, _IONBF, 0);

  uLong crc = crc32(0, nullptr, 0);
  unsigned char buffer[kPieceSize];
  size_t read = 0;
  do {
    read = fread(buffer, 1, sizeof buffer, file.get());
    crc = crc32(crc, buffer, static_cast<uInt>(read));
    // A short read ends it, whether the file has ended or a read failed.
  } while (read == sizeof buffer);
  return static_cast<uint32_t>(crc);
}
