#include "patch/ZstdStream.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "patch/Diagnostic.h"
#include "patch/Format.h"

namespace {
// zstd's own recommended input step, about one compressed block.
constexpr size_t kInputSize = 128 * 1024;
constexpr uint64_t kMaxWindow = uint64_t(1) << patchformat::kZstdMaxWindowLog;
constexpr uint64_t kMiB = 1 << 20;
}  // namespace

ZstdStream::~ZstdStream() { ZSTD_freeDCtx(context_); }

ZstdStream::OpenResult ZstdStream::Open(FILE* file, int64_t length, Diagnostic& diagnostic) {
  file_ = file;
  left_ = length;
  if (!input_.Allocate(kInputSize)) {
    diagnostic.SystemError();
    return OpenResult::kRefused;
  }
  context_ = ZSTD_createDCtx();
  if (context_ == nullptr ||
      ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, patchformat::kZstdMaxWindowLog))) {
    diagnostic.Error("ZSTD_createDCtx failed\n");
    return OpenResult::kRefused;
  }
  // The header is judged before anything is decoded; its bytes stay in the
  // input for the decoder.
  while (inputSize_ < ZSTD_FRAMEHEADERSIZE_MAX && Refill()) {
  }
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, input_.Get(), inputSize_) != 0 || header.frameType != ZSTD_frame ||
      header.dictID != 0) {
    return OpenResult::kCorrupt;
  }
  if (header.windowSize > kMaxWindow) {
    diagnostic.Error(
        "the patch's zstd frame needs a window of %llu MiB, more than this updater allows (%llu MiB)\n",
        static_cast<unsigned long long>((header.windowSize + kMiB - 1) / kMiB),
        static_cast<unsigned long long>(kMaxWindow / kMiB));
    return OpenResult::kRefused;
  }
  return OpenResult::kOpen;
}

// Appends what the file gives of the block after the bytes held; false once
// nothing more comes (the block's or the file's end, or a read error).
bool ZstdStream::Refill() {
  if (inputPos_ > 0) {
    for (size_t i = inputPos_; i < inputSize_; ++i) input_.Get()[i - inputPos_] = input_.Get()[i];
    inputSize_ -= inputPos_;
    inputPos_ = 0;
  }
  size_t room = kInputSize - inputSize_;
  if (left_ >= 0 && int64_t(room) > left_) room = size_t(left_);
  if (room == 0) return false;
  const size_t got = fread(input_.Get() + inputSize_, 1, room, file_);
  inputSize_ += got;
  if (left_ >= 0) left_ -= int64_t(got);
  return got > 0;
}

bool ZstdStream::Read(void* destination, int32_t length) {
  if (length == 0) return true;
  if (failed_ || frameEnded_) return false;
  ZSTD_outBuffer out = {destination, size_t(length), 0};
  while (out.pos < out.size) {
    if (inputPos_ == inputSize_ && !Refill()) {
      // The decoder may still hold decoded bytes it has not handed over.
      ZSTD_inBuffer empty = {input_.Get(), 0, 0};
      const size_t before = out.pos;
      const size_t status = ZSTD_decompressStream(context_, &out, &empty);
      if (ZSTD_isError(status) || status == 0 || out.pos == before) {
        if (status == 0) frameEnded_ = true;
        failed_ = out.pos < out.size;
        return !failed_;
      }
      continue;
    }
    ZSTD_inBuffer in = {input_.Get(), inputSize_, inputPos_};
    const size_t status = ZSTD_decompressStream(context_, &out, &in);
    inputPos_ = in.pos;
    if (ZSTD_isError(status)) {
      failed_ = true;
      return false;
    }
    if (status == 0) {
      // The frame is over: one frame per block, so any further read fails.
      frameEnded_ = true;
      if (out.pos < out.size) {
        failed_ = true;
        return false;
      }
    }
  }
  return true;
}
