#pragma once

#include <cstdio>
#include <string>

#include "patch/PatchIo.h"

// Single owners of what the engine acquires, so every early return releases
// them. Release() hands the resource back for an explicit, checked close.

class FileOwner {
 public:
  FileOwner() = default;
  explicit FileOwner(FILE* file) : file_(file) {}
  FileOwner(const FileOwner&) = delete;
  FileOwner& operator=(const FileOwner&) = delete;
  ~FileOwner() {
    if (file_ != nullptr) fclose(file_);
  }
  void Reset(FILE* file) {
    if (file_ != nullptr) fclose(file_);
    file_ = file;
  }
  FILE* Get() const { return file_; }
  FILE* Release() {
    FILE* file = file_;
    file_ = nullptr;
    return file;
  }

 private:
  FILE* file_ = nullptr;
};

class DescriptorOwner {
 public:
  explicit DescriptorOwner(int fd) : fd_(fd) {}
  DescriptorOwner(const DescriptorOwner&) = delete;
  DescriptorOwner& operator=(const DescriptorOwner&) = delete;
  ~DescriptorOwner() {
    if (fd_ != -1) patchio::Close(fd_);
  }
  void Reset(int fd) {
    if (fd_ != -1) patchio::Close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class HeapBuffer {
 public:
  HeapBuffer() = default;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  ~HeapBuffer() { patchio::FreeImage(data_); }
  // Returns false (errno/last error set by the allocator) when out of memory.
  bool Allocate(size_t size) {
    data_ = static_cast<unsigned char*>(patchio::AllocateImage(size));
    return data_ != nullptr;
  }
  unsigned char* Get() const { return data_; }

 private:
  unsigned char* data_ = nullptr;
};

// The file a result is written into before it is put in place: removed when
// the owner goes without being kept, so that a failure leaves no trace of it.
class PartialFile {
 public:
  // The file is named after `base` (patchio::CreatePartial).
  explicit PartialFile(std::string base) : base_(static_cast<std::string&&>(base)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ != -1) patchio::DiscardPartial(fd_, path_);
  }
  // Creates the file, new; false with the reason left for SystemErrorText.
  bool Create() {
    fd_ = patchio::CreatePartial(base_, path_);
    return fd_ != -1;
  }
  int Get() const { return fd_; }
  // Closes the file and puts it in place of `to`; false with the reason left
  // for SystemErrorText, the file then removed.
  bool Keep(const char* to) {
    const int fd = fd_;
    fd_ = -1;
    return patchio::KeepPartial(fd, path_, to) == 0;
  }

 private:
  std::string base_;
  std::string path_;
  int fd_ = -1;
};
