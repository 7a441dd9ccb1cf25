#pragma once

#include <cstdint>
#include <cstdio>

#include "patch/Owners.h"

class Diagnostic;
struct ZSTD_DCtx_s;

// One block of a TARNZ1 patch: exactly one zstd frame, read from the file's
// current position and never past the block's end. What a read answers is
// all or nothing, as for a bzip2 block: the frame must hold every byte asked
// for, in order, or the read fails.
class ZstdStream {
 public:
  ZstdStream() = default;
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  ~ZstdStream();

  // Reads the frame's header. kRefused (said): a frame whose window would
  // take the engine past its memory, or a resource failing. kCorrupt (not
  // said): no frame header the engine reads, for the caller to report as a
  // corrupt patch. `length`: the block's, or -1 for one that runs to the end
  // of the file.
  enum class OpenResult { kOpen, kCorrupt, kRefused };
  OpenResult Open(FILE* file, int64_t length, Diagnostic& diagnostic);

  bool Read(void* destination, int32_t length);

 private:
  bool Refill();

  FILE* file_ = nullptr;
  ZSTD_DCtx_s* context_ = nullptr;
  HeapBuffer input_;
  size_t inputSize_ = 0;
  size_t inputPos_ = 0;
  int64_t left_ = -1;  // bytes of the block not read yet; -1: to the file's end
  bool frameEnded_ = false;
  bool failed_ = false;
};
