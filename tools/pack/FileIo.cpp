/*
 * Reads, writes, copies and compares whole files and computes their CRC, turning each file failure
 * into a sentence in the caller's error string. The string is written only on failure, so it means
 * something only after a false or Failed result. Streams and buffers have owning pointers, which
 * lets the functions return at the point of failure without cleaning up by hand.
 */
#include "tools/pack/FileIo.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "tools/pack/FolderScan.h"

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const fs::path& path, bool write) {
#ifdef _WIN32
  return File(_wfopen(path.c_str(), write ? L"wb" : L"rb"));
#else
  return File(fopen(path.c_str(), write ? "wb" : "rb"));
#endif
}

// The cause comes from errno; CopyWholeFile gets its cause in an error_code and so words its own
// message.
std::string Reason(const fs::path& path) {
  return DisplayPath(path) + ": " + strerror(errno);
}

// Serves both as the block size for comparing and as the largest step handed to zlib.
constexpr size_t kChunk = 1 << 20;

}  // namespace

bool ReadWholeFile(const fs::path& path, FileBytes& bytes, std::string& error) {
  File file = Open(path, false);
  std::error_code failure;
  const uintmax_t size = fs::file_size(path, failure);
  if (!file || failure) {
    error = "could not read " + Reason(path);
    return false;
  }
  // Keeps the size + 1 below from wrapping to 0, and the cast to size_t from cutting a 64-bit size
  // short in a 32-bit build.
  if (size > SIZE_MAX - 1) {
    error = "not enough memory to read " + DisplayPath(path);
    return false;
  }
  // One spare byte: an empty file still gets a real pointer.
  bytes.data.reset(new (std::nothrow) unsigned char[size_t(size) + 1]);
  if (!bytes.data) {
    error = "not enough memory to read " + DisplayPath(path);
    return false;
  }
  bytes.size = size_t(size);
  // The size was taken before reading, so a file that has since become shorter fails here, while
  // bytes added since are left out.
  if (fread(bytes.data.get(), 1, bytes.size, file.get()) != bytes.size) {
    error = "could not read the whole of " + DisplayPath(path);
    return false;
  }
  return true;
}

bool WriteWholeFile(const fs::path& path, const unsigned char* data, size_t size,
                    std::string& error) {
  File file = Open(path, true);
  if (!file) {
    error = "could not create " + Reason(path);
    return false;
  }
  const bool written = fwrite(data, 1, size, file.get()) == size;
  // fclose comes first in the test so that it runs even when fwrite fell short. It also flushes
  // the buffer, so an error may first appear here. release() gives up ownership, which prevents a
  // second close.
  if (fclose(file.release()) != 0 || !written) {
    error = "could not write " + Reason(path);
    return false;
  }
  return true;
}

bool CopyWholeFile(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code failure;
  // copy_file without options refuses a target that already exists.
  if (!fs::copy_file(from, to, failure)) {
    error = "could not copy " + DisplayPath(from) + " to " + DisplayPath(to) + ": " +
            failure.message();
    return false;
  }
  return true;
}

Comparison CompareFiles(const fs::path& a, const fs::path& b, std::string& error) {
  File first = Open(a, false), second = Open(b, false);
  if (!first || !second) {
    // When neither file opened, the message names a.
    error = "could not read " + Reason(first ? b : a);
    return Comparison::Failed;
  }
  const std::unique_ptr<unsigned char[]> bufferA(new (std::nothrow) unsigned char[kChunk]);
  const std::unique_ptr<unsigned char[]> bufferB(new (std::nothrow) unsigned char[kChunk]);
  if (!bufferA || !bufferB) {
    error = "not enough memory to compare " + DisplayPath(a);
    return Comparison::Failed;
  }
  for (;;) {
    const size_t gotA = fread(bufferA.get(), 1, kChunk, first.get());
    const size_t gotB = fread(bufferB.get(), 1, kChunk, second.get());
    if (ferror(first.get()) || ferror(second.get())) {
      error = "could not read " + DisplayPath(ferror(first.get()) ? a : b);
      return Comparison::Failed;
    }
    if (gotA != gotB || memcmp(bufferA.get(), bufferB.get(), gotA) != 0)
      return Comparison::Different;
    // Both counts are equal here, so one test covers both files. For equal files of 2 MiB the
    // third pass reads 0 bytes from each and returns Same.
    if (gotA < kChunk) return Comparison::Same;
  }
}

uint32_t Crc32(const unsigned char* data, size_t size) {
  uLong crc = crc32(0, nullptr, 0);
  while (size > 0) {
    // A size_t above the range of uInt would be cut by a direct cast; capped steps avoid that. For
    // 2.5 MiB the steps are 1, 1 and 0.5 MiB, and the result equals that of a single pass.
    const uInt step = size > kChunk ? uInt(kChunk) : uInt(size);
    crc = crc32(crc, data, step);
    data += step;
    size -= step;
  }
  return static_cast<uint32_t>(crc);
}
