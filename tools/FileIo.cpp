/*
 * Reads and writes whole files through C streams, and copies, compares, checksums and streams them
 * in blocks. The templates Read and Write do the work for both wide and narrow paths and report a
 * failure as a step, with errno where it applies. The overloads that take an error string call the
 * FileError ones and turn the step into a sentence. Open streams sit in owning pointers, so an
 * early return closes them, and no state is kept between calls.
 */
#include "tools/FileIo.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Paths are wide on Windows, hence _wfopen. Binary mode keeps newline translation from making
// fread's count differ from the size on disk.
File Open(const fs::path& path, bool write) {
#ifdef _WIN32
  return File(_wfopen(path.c_str(), write ? L"wb" : L"rb"));
#else
  return File(fopen(path.c_str(), write ? "wb" : "rb"));
#endif
}

File Open(const char* path, bool write) { return File(fopen(path, write ? "wb" : "rb")); }

// The result is always false, so a caller can record the failure and return in one statement.
bool Fail(FileError& failure, FileError::Step step, int code = 0) {
  failure.step = step;
  failure.code = code;
  return false;
}

// Path picks the Open overload, so a narrow path goes to fopen unconverted.
template <typename Path>
bool Read(const Path& path, FileBytes& bytes, FileError& failure) {
  File file = Open(path, false);
  std::error_code sizeFailure;
  const uintmax_t size = fs::file_size(path, sizeFailure);
  if (!file || sizeFailure) return Fail(failure, FileError::Step::kOpen, errno);
  // The allocation below adds one, which must not wrap: with a 32-bit size_t, a size of 4294967295
  // would ask for 0 bytes.
  if (size > SIZE_MAX - 1) return Fail(failure, FileError::Step::kMemory);
  // One spare byte: an empty file still gets a real pointer.
  bytes.data.reset(new (std::nothrow) unsigned char[size_t(size) + 1]);
  if (!bytes.data) return Fail(failure, FileError::Step::kMemory);
  bytes.size = size_t(size);
  // A file that shrank since it was sized ends here. By then bytes already holds the buffer and
  // the full size, so callers must go by the return value.
  if (fread(bytes.data.get(), 1, bytes.size, file.get()) != bytes.size)
    return Fail(failure, FileError::Step::kRead);
  return true;
}

template <typename Path>
bool Write(const Path& path, const unsigned char* data, size_t size, FileError& failure) {
  File file = Open(path, true);
  if (!file) return Fail(failure, FileError::Step::kCreate, errno);
  // The outcome is kept instead of returned on, so that fclose runs after a short write too.
  // release() there stops the deleter from closing the stream a second time. A failed write leaves
  // the partial file in place.
  const bool written = fwrite(data, 1, size, file.get()) == size;
  // A full disk may only show when the buffer is flushed.
  if (fclose(file.release()) != 0 || !written) return Fail(failure, FileError::Step::kWrite, errno);
  return true;
}

std::string Reason(const fs::path& path, int code) { return DisplayPath(path) + ": " + strerror(code); }

constexpr size_t kChunk = 1 << 20;

}  // namespace

bool ReadWholeFile(const fs::path& path, FileBytes& bytes, FileError& failure) {
  return Read(path, bytes, failure);
}

bool ReadWholeFile(const char* path, FileBytes& bytes, FileError& failure) {
  return Read(path, bytes, failure);
}

bool WriteWholeFile(const fs::path& path, const unsigned char* data, size_t size, FileError& failure) {
  return Write(path, data, size, failure);
}

bool WriteWholeFile(const char* path, const unsigned char* data, size_t size, FileError& failure) {
  return Write(path, data, size, failure);
}

bool ReadWholeFile(const fs::path& path, FileBytes& bytes, std::string& error) {
  FileError failure;
  if (ReadWholeFile(path, bytes, failure)) return true;
  // Among read failures only kOpen carries an errno, so only its message gives a cause.
  if (failure.step == FileError::Step::kOpen) {
    error = "could not read " + Reason(path, failure.code);
  } else if (failure.step == FileError::Step::kMemory) {
    error = "not enough memory to read " + DisplayPath(path);
  } else {
    error = "could not read the whole of " + DisplayPath(path);
  }
  return false;
}

bool WriteWholeFile(const fs::path& path, const unsigned char* data, size_t size,
                    std::string& error) {
  FileError failure;
  if (WriteWholeFile(path, data, size, failure)) return true;
  // Write fails only with kCreate or kWrite, so two wordings cover it.
  error = (failure.step == FileError::Step::kCreate ? "could not create " : "could not write ") +
          Reason(path, failure.code);
  return false;
}

bool CopyWholeFile(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code failure;
  // With no copy options given, an existing target is an error and is not overwritten.
  if (!fs::copy_file(from, to, failure)) {
    error = "could not copy " + DisplayPath(from) + " to " + DisplayPath(to) + ": " +
            failure.message();
    return false;
  }
  return true;
}

bool ReadInBlocks(const fs::path& path,
                  const std::function<void(const unsigned char*, size_t)>& consume,
                  std::string& error) {
  struct Closer {
    void operator()(FILE* file) const { fclose(file); }
  };
#ifdef _WIN32
  const std::unique_ptr<FILE, Closer> file(_wfopen(path.c_str(), L"rb"));
#else
  const std::unique_ptr<FILE, Closer> file(fopen(path.c_str(), "rb"));
#endif
  if (!file) {
    error = "could not read " + DisplayPath(path) + ": " + strerror(errno);
    return false;
  }
  constexpr size_t kBlock = 1 << 20;
  const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlock]);
  if (!block) {
    error = "not enough memory to read " + DisplayPath(path);
    return false;
  }
  // A count of 0 means either the end or an error, which ferror tells apart after the loop. A file
  // of 2.5 MiB arrives as blocks of 1, 1 and 0.5 MiB; an empty one never calls consume. On a read
  // error, consume may already have had earlier blocks.
  size_t got;
  while ((got = fread(block.get(), 1, kBlock, file.get())) > 0) consume(block.get(), got);
  if (ferror(file.get())) {
    error = "could not read the whole of " + DisplayPath(path);
    return false;
  }
  return true;
}

Comparison CompareFiles(const fs::path& a, const fs::path& b, std::string& error) {
  File first = Open(a, false), second = Open(b, false);
  if (!first || !second) {
    error = "could not read " + Reason(first ? b : a, errno);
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
    // With read errors ruled out, unequal counts mean unequal lengths. memcmp runs only when the
    // counts agree, so it stays within what both reads filled.
    if (gotA != gotB || memcmp(bufferA.get(), bufferB.get(), gotA) != 0)
      return Comparison::Different;
    // A short block marks the end of both files. Two equal files of exactly 1 MiB take a second
    // pass, which reads 0 bytes from each and ends here.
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

std::string DisplayPath(const fs::path& path) {
  std::string shown;
  for (const auto c : path.native())
    shown += static_cast<unsigned long>(c) < 0x80 ? static_cast<char>(c) : '?';
  return shown;
}
