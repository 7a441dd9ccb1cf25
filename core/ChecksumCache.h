#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/FileSystem.h"

// The CRC-32 of files already read once in this run: a file whose size and
// last-write time have not changed since is not read again, so a large game
// is not read twice (once by the check, once by the actions).
class ChecksumCache {
 public:
  explicit ChecksumCache(FileSystem& files) : files_(files) {}

  // As FileCrc32: 0 for a file that cannot be read.
  uint32_t Of(const std::string& path);
  // A checksum taken while reading the file for something else, of the
  // content it had with `stamp`.
  void Remember(const std::string& path, const FileStamp& stamp, uint32_t crc) {
    entries_[path] = {stamp, crc};
  }

 private:
  struct Entry {
    FileStamp stamp;
    uint32_t crc = 0;
  };
  FileSystem& files_;
  std::map<std::string, Entry> entries_;
};
