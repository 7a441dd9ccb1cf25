#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Whole files in memory and on the disk, for tarn-diff and tarn-pack.

struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};

// Which step of a whole-file read or write failed, with errno as it stood
// right after it, for a tool that words its own messages.
struct FileError {
  enum class Step { kNone, kOpen, kMemory, kRead, kCreate, kWrite };
  Step step = Step::kNone;
  int code = 0;  // errno for kOpen (opening or sizing), kCreate and kWrite
};

// Memory that cannot be had is a failure like any other: a 32-bit tool meets
// it well before a file reaches 2 GiB.
// A narrow path is opened as the C runtime's fopen takes it (on Windows, in
// the system's code page), as a command-line argument is meant.
bool ReadWholeFile(const std::filesystem::path& path, FileBytes& bytes, FileError& failure);
bool ReadWholeFile(const char* path, FileBytes& bytes, FileError& failure);
bool WriteWholeFile(const std::filesystem::path& path, const unsigned char* data, size_t size,
                    FileError& failure);
bool WriteWholeFile(const char* path, const unsigned char* data, size_t size, FileError& failure);

// The same for the packer, every failure coming back as false with a message
// naming the file.
bool ReadWholeFile(const std::filesystem::path& path, FileBytes& bytes, std::string& error);
bool WriteWholeFile(const std::filesystem::path& path, const unsigned char* data, size_t size,
                    std::string& error);
bool CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error);

// The file a block at a time, each block handed to `consume`: for files
// larger than a 32-bit tool could hold at once.
bool ReadInBlocks(const std::filesystem::path& path,
                  const std::function<void(const unsigned char*, size_t)>& consume,
                  std::string& error);

enum class Comparison { Same, Different, Failed };
Comparison CompareFiles(const std::filesystem::path& a, const std::filesystem::path& b,
                        std::string& error);

uint32_t Crc32(const unsigned char* data, size_t size);

// A path for messages: ASCII as it is, anything else as '?'.
std::string DisplayPath(const std::filesystem::path& path);
