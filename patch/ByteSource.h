#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The maker's view of a file it reads in pieces rather than whole: any
// stretch of it at a 64-bit offset, from any thread at once. The tools
// give a file (tools/FileIo.h, OpenByteSource); the in-memory maker gives
// the bytes it holds.
namespace patchwriter {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly `length` bytes from `offset`, which lie within the file; false
  // if they could not be read.
  virtual bool ReadAt(uint64_t offset, void* to, size_t length) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* to, size_t length) override {
    if (offset > size_ || length > size_ - offset) return false;
    if (length > 0) memcpy(to, data_ + offset, length);
    return true;
  }

 private:
  const unsigned char* data_;
  size_t size_;
};

// Where a stream of bytes goes: a patch, or a block of it set aside.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const void* data, size_t size) = 0;
};

}  // namespace patchwriter
