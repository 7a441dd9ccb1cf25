#pragma once

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>

#include "patch/ApplyPatch.h"
#include "patch/BlockDecoder.h"

// Hands the engine's output buffers to the sink on a thread of its own, one
// at a time, so that the engine rebuilds the next buffer while the last is
// written: under Wine a 1 MiB write costs about as long as rebuilding it.
// One write is in flight at most, and the sink sees the buffers in order.
class ApplyPatchWriter {
 public:
  explicit ApplyPatchWriter(PatchSink& sink) : sink_(sink) {}
  ApplyPatchWriter(const ApplyPatchWriter&) = delete;
  ApplyPatchWriter& operator=(const ApplyPatchWriter&) = delete;
  // A write in flight still ends before the thread does.
  ~ApplyPatchWriter() { Stop(); }

  // False when no thread could be had: the caller then writes itself.
  bool Start() { return thread_.Start(&Main, this); }
  // Waits for the write in flight, if any; false with the sink's text when
  // it failed.
  bool Wait(std::string& failure);
  // After Wait: `data` stays untouched until the next Wait returns.
  void Submit(const unsigned char* data, uint32_t size);

 private:
  static void* Main(void* self);
  void Run();
  void Stop();

  PatchSink& sink_;
  blockdecoder::Thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const unsigned char* pending_ = nullptr;
  uint32_t size_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::string failure_;
};
