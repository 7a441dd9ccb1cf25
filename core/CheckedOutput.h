#pragma once

#include <cstdint>

#include "core/FileSystem.h"
#include "core/Sha256.h"

// What was written into a file, once it is closed; `sha256` only where
// `hashed`.
struct WrittenContent {
  uint32_t crc = 0;
  uint64_t size = 0;
  bool hashed = false;
  Sha256Digest sha256{};
};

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
// The same holds for the SHA-256 a signed run confirms a result by, taken
// when `hashed`: the bytes hashed are the bytes the file took, so reading
// them back would prove nothing more and cost a whole read of the file.
class CheckedOutput : public OutputFile {
 public:
  explicit CheckedOutput(OutputFile& file, bool hashed = false) : file_(file), hashed_(hashed) {}

  bool Write(const void* data, uint32_t size, FileError& error) override;
  bool Flush(FileError& error) override { return file_.Flush(error); }

  uint32_t Crc() const { return crc_; }
  uint64_t Size() const { return size_; }
  // Once every write is done: what was counted (see WrittenContent).
  WrittenContent Written();

 private:
  OutputFile& file_;
  const bool hashed_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  Sha256 hash_;
};

// True when the closed file at `path` is as long as `written` says.
bool WrittenAsCounted(FileSystem& files, const std::string& path, const WrittenContent& written);
