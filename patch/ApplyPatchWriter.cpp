/*
 * Passes one buffer at a time to the sink through a single slot under one mutex: Submit fills
 * pending_, Run writes it and clears it, and Wait blocks until it is empty, so pending_ is both
 * the data and the busy flag.
 */
#include "patch/ApplyPatchWriter.h"

bool ApplyPatchWriter::Wait(std::string& failure) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return pending_ == nullptr; });
  // failed_ is never cleared, so once a write is refused each later Wait fails too.
  if (!failed_) return true;
  failure = failure_;
  return false;
}

void ApplyPatchWriter::Submit(const unsigned char* data, uint32_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = data;
    size_ = size;
  }
  changed_.notify_all();
}

void* ApplyPatchWriter::Main(void* self) {
  static_cast<ApplyPatchWriter*>(self)->Run();
  return nullptr;
}

void ApplyPatchWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
    // Tested before stopping_ matters: a buffer still pending at Stop is written first.
    if (pending_ == nullptr) return;
    const unsigned char* data = pending_;
    const uint32_t size = size_;
    lock.unlock();
    std::string failure;
    const bool written = sink_.Write(data, size, failure);
    lock.lock();
    if (!written) {
      failed_ = true;
      failure_ = failure;
    }
    pending_ = nullptr;
    changed_.notify_all();
  }
}

void ApplyPatchWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.Join();
}
