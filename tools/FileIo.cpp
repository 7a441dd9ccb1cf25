#include "tools/FileIo.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "tools/ToolText.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#endif

namespace {

// The result is always false, so a caller can record the failure and return in one statement.
bool Fail(FileError& failure, FileError::Step step, int code = 0) {
  failure.step = step;
  failure.code = code;
  return false;
}

bool OpenSize(FILE* file, uint64_t& size) {
#ifdef _WIN32
  const __int64 length = _filelengthi64(_fileno(file));
  if (length < 0) return false;
  size = uint64_t(length);
#else
  struct stat status;
  if (fstat(fileno(file), &status) != 0) return false;
  size = uint64_t(status.st_size);
#endif
  return true;
}

std::string Reason(const std::string& path, int code) {
  return DisplayPath(path) + ": " + strerror(code);
}

constexpr size_t kChunk = 1 << 20;

}  // namespace

bool ReadWholeFile(const std::string& path, FileBytes& bytes, FileError& failure) {
  const File file = OpenFile(path, "rb");
  uint64_t size = 0;
  if (!file || !OpenSize(file.get(), size)) return Fail(failure, FileError::Step::kOpen, errno);
  if (size > SIZE_MAX - 1) return Fail(failure, FileError::Step::kMemory);
  // One spare byte: an empty file still gets a real pointer.
  bytes.data.reset(new (std::nothrow) unsigned char[size_t(size) + 1]);
  if (!bytes.data) return Fail(failure, FileError::Step::kMemory);
  bytes.size = size_t(size);
  if (fread(bytes.data.get(), 1, bytes.size, file.get()) != bytes.size)
    return Fail(failure, FileError::Step::kRead);
  return true;
}

bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size,
                    FileError& failure) {
  File file = OpenFile(path, "wb");
  if (!file) return Fail(failure, FileError::Step::kCreate, errno);
  const bool written = fwrite(data, 1, size, file.get()) == size;
  // A full disk may only show when the buffer is flushed.
  if (fclose(file.release()) != 0 || !written) return Fail(failure, FileError::Step::kWrite, errno);
  return true;
}

bool ReadWholeFile(const std::string& path, FileBytes& bytes, std::string& error) {
  FileError failure;
  if (ReadWholeFile(path, bytes, failure)) return true;
  if (failure.step == FileError::Step::kOpen) {
    error = "could not read " + Reason(path, failure.code);
  } else if (failure.step == FileError::Step::kMemory) {
    error = "not enough memory to read " + DisplayPath(path);
  } else {
    error = "could not read the whole of " + DisplayPath(path);
  }
  return false;
}

bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size,
                    std::string& error) {
  FileError failure;
  if (WriteWholeFile(path, data, size, failure)) return true;
  error = (failure.step == FileError::Step::kCreate ? "could not create " : "could not write ") +
          Reason(path, failure.code);
  return false;
}

bool CopyWholeFile(const std::string& from, const std::string& to, std::string& error) {
  File target = OpenFile(to, "wb");
  if (!target) {
    error = "could not create " + Reason(to, errno);
    return false;
  }
  bool written = true;
  const bool read = ReadInBlocks(
      from,
      [&](const unsigned char* block, size_t size) {
        written = written && fwrite(block, 1, size, target.get()) == size;
      },
      error);
  // A full disk may only show when the buffer is flushed.
  const bool closed = fclose(target.release()) == 0;
  if (read && (!written || !closed)) error = "could not write " + Reason(to, errno);
  if (read && written && closed) return true;
  std::string ignored;
  RemoveFile(to, ignored);
  return false;
}

bool ReadInBlocks(const std::string& path,
                  const std::function<void(const unsigned char*, size_t)>& consume,
                  std::string& error) {
  const File file = OpenFile(path, "rb");
  if (!file) {
    error = "could not read " + Reason(path, errno);
    return false;
  }
  const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kChunk]);
  if (!block) {
    error = "not enough memory to read " + DisplayPath(path);
    return false;
  }
  size_t got;
  while ((got = fread(block.get(), 1, kChunk, file.get())) > 0) consume(block.get(), got);
  if (ferror(file.get())) {
    error = "could not read the whole of " + DisplayPath(path);
    return false;
  }
  return true;
}

Comparison CompareFiles(const std::string& a, const std::string& b, std::string& error) {
  const File first = OpenFile(a, "rb");
  if (!first) {
    error = "could not read " + Reason(a, errno);
    return Comparison::Failed;
  }
  const File second = OpenFile(b, "rb");
  if (!second) {
    error = "could not read " + Reason(b, errno);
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
    if (gotA < kChunk) return Comparison::Same;
  }
}

uint32_t Crc32(const unsigned char* data, size_t size) {
  uLong crc = crc32(0, nullptr, 0);
  while (size > 0) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so the data goes in
    // steps with the running value passed along. Empty data skips the loop and gives 0.
    const uInt step = size > kChunk ? uInt(kChunk) : uInt(size);
    crc = crc32(crc, data, step);
    data += step;
    size -= step;
  }
  return static_cast<uint32_t>(crc);
}
