#include "script/FileCrc32.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

uint32_t FileCrc32(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
  if (!file) return 0;

  uLong crc = crc32(0, nullptr, 0);
  unsigned char buffer[256];
  size_t read = 0;
  do {
    read = fread(buffer, 1, sizeof buffer, file.get());
    crc = crc32(crc, buffer, static_cast<uInt>(read));
    // A short read ends it, whether the file has ended or a read failed.
  } while (read == sizeof buffer);
  return static_cast<uint32_t>(crc);
}
