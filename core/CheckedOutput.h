#pragma once

#include <cstdint>

#include "core/FileSystem.h"

// A file being written, with the CRC-32 and the count of the bytes it took.
// The result's checksum comes from here rather than from reading the file
// back: every write is taken whole or fails (OutputFile's rule, a short
// write included), the file was made new and nobody else may write it while
// it is open, so its content is exactly the bytes counted. A reading back
// would see the same bytes from the same cache; what it would add, a file
// changed by another program after it is closed, a reading cannot rule out
// either, as the change may come after it. The size is still looked at once
// the file is closed (see WrittenAsCounted), which catches a file that did
// not start empty or was cut.
class CheckedOutput : public OutputFile {
 public:
  explicit CheckedOutput(OutputFile& file) : file_(file) {}

  bool Write(const void* data, uint32_t size, FileError& error) override;
  bool Flush(FileError& error) override { return file_.Flush(error); }

  uint32_t Crc() const { return crc_; }
  uint64_t Size() const { return size_; }

 private:
  OutputFile& file_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

// What was written into a file, once it is closed.
struct WrittenContent {
  uint32_t crc = 0;
  uint64_t size = 0;
};

// True when the closed file at `path` is as long as `written` says.
bool WrittenAsCounted(FileSystem& files, const std::string& path, const WrittenContent& written);
