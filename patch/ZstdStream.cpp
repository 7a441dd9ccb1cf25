#include "patch/ZstdStream.h"

#include <cstring>
#include <new>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "patch/Diagnostic.h"
#include "patch/Format.h"
#include "patch/PatchIo.h"

namespace {
// zstd's own recommended input step, about one compressed block.
constexpr size_t kInputSize = 128 * 1024;
constexpr uint64_t kMaxWindow = uint64_t(1) << patchformat::kZstdMaxWindowLog;
constexpr uint64_t kMiB = 1 << 20;

// Decoded bytes go to the reader in pieces of this size: one call into zstd
// per piece rather than per read (libxul 140 to 153 asks the extra block for
// 570 bytes at a time), and one piece is all a short frame needs.
constexpr size_t kPieceSize = 256 * 1024;
// A frame decoded on its own thread runs this many pieces ahead of the
// reader at most: 1.25 MiB per stream, all three streams well inside the
// engine's memory.
constexpr int kThreadPieces = 5;
// A frame of at most this many bytes (by its header) is decoded on the
// reader's thread: under Wine a thread costs about 2 ms to start and join,
// in which zstd decodes about that much in the 32-bit build. So is every
// frame of a process held to one core, where the thread would only take
// turns with the reader (libxul 140 to 153 natively on one core: 0.50 s
// sequentially, 0.51 to 0.63 s with the threads).
constexpr uint64_t kShortFrame = 1 << 20;
}  // namespace

ZstdStream::~ZstdStream() {
  Stop();
  ZSTD_freeDCtx(context_);
}

void ZstdStream::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    producerChanged_.notify_all();
  }
  thread_.Join();
}

bool ZstdStream::Open(FILE* file, int64_t length, Diagnostic& diagnostic) {
  file_ = file;
  left_ = length;
  if (!input_.Allocate(kInputSize)) {
    diagnostic.SystemError();
    return false;
  }
  context_ = ZSTD_createDCtx();
  if (context_ == nullptr ||
      ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, patchformat::kZstdMaxWindowLog))) {
    diagnostic.Error("ZSTD_createDCtx failed\n");
    return false;
  }
  // The header is judged before anything is decoded; its bytes stay in the
  // input for the decoder.
  while (inputSize_ < ZSTD_FRAMEHEADERSIZE_MAX && Refill()) {
  }
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, input_.Get(), inputSize_) != 0 || header.frameType != ZSTD_frame ||
      header.dictID != 0) {
    failed_ = true;
    return true;
  }
  if (header.windowSize > kMaxWindow) {
    diagnostic.Error(
        "the patch's zstd frame needs a window of %llu MiB, more than this updater allows (%llu MiB)\n",
        static_cast<unsigned long long>((header.windowSize + kMiB - 1) / kMiB),
        static_cast<unsigned long long>(kMaxWindow / kMiB));
    return false;
  }

  const blockdecoder::Decoding decoding = blockdecoder::CurrentDecoding();
  threaded_ = decoding == blockdecoder::Decoding::kThreaded ||
              (decoding == blockdecoder::Decoding::kBySize && patchio::UsableCores() > 1 &&
               (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize > kShortFrame));
  pieceCount_ = threaded_ ? kThreadPieces : 1;
  free_.reset(new (std::nothrow) Piece[size_t(pieceCount_)]);
  ready_.reset(new (std::nothrow) Piece[size_t(pieceCount_)]);
  if (!free_ || !ready_ || !pieceMemory_.Allocate(kPieceSize * size_t(pieceCount_))) {
    diagnostic.SystemError();
    return false;
  }
  for (int i = 0; i < pieceCount_; ++i) free_[i].bytes = pieceMemory_.Get() + kPieceSize * size_t(i);
  freeCount_ = pieceCount_;
  // Without a thread the frame is simply decoded as it is read.
  if (threaded_ && !thread_.Start(ThreadMain, this)) threaded_ = false;
  return true;
}

// Appends what the file gives of the block after the bytes held; false once
// nothing more comes (the block's or the file's end, or a read error).
bool ZstdStream::Refill() {
  if (inputPos_ > 0) {
    memmove(input_.Get(), input_.Get() + inputPos_, inputSize_ - inputPos_);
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

ZstdStream::Produced ZstdStream::Produce(unsigned char* into, size_t& size) {
  ZSTD_outBuffer out = {into, kPieceSize, 0};
  Produced produced = Produced::kMore;
  while (out.pos < out.size) {
    if (inputPos_ == inputSize_ && !Refill()) {
      // The decoder may still hold decoded bytes it has not handed over.
      ZSTD_inBuffer empty = {input_.Get(), 0, 0};
      const size_t before = out.pos;
      const size_t status = ZSTD_decompressStream(context_, &out, &empty);
      if (ZSTD_isError(status) || (status != 0 && out.pos == before)) {
        produced = Produced::kFailed;
        break;
      }
      if (status == 0) {
        produced = Produced::kEnd;
        break;
      }
      continue;
    }
    ZSTD_inBuffer in = {input_.Get(), inputSize_, inputPos_};
    const size_t status = ZSTD_decompressStream(context_, &out, &in);
    inputPos_ = in.pos;
    if (ZSTD_isError(status)) {
      produced = Produced::kFailed;
      break;
    }
    // The frame is over: one frame per block, so nothing more comes.
    if (status == 0) {
      produced = Produced::kEnd;
      break;
    }
  }
  size = out.pos;
  return produced;
}

void* ZstdStream::ThreadMain(void* stream) {
  static_cast<ZstdStream*>(stream)->Run();
  return nullptr;
}

void ZstdStream::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_ && !finished_) {
    if (freeCount_ == 0) {
      producerChanged_.wait(lock);
      continue;
    }
    Piece piece = free_[--freeCount_];
    lock.unlock();
    const Produced produced = Produce(piece.bytes, piece.size);
    lock.lock();
    if (piece.size > 0) {
      ready_[(readyFirst_ + readyCount_) % pieceCount_] = piece;
      ++readyCount_;
    } else {
      free_[freeCount_++] = piece;
    }
    if (produced != Produced::kMore) {
      finished_ = true;
      ended_ = produced == Produced::kEnd;
    }
    consumerChanged_.notify_one();
  }
}

bool ZstdStream::NextPiece(std::unique_lock<std::mutex>& lock) {
  if (current_.bytes != nullptr) {
    free_[freeCount_++] = current_;
    current_ = Piece();
    taken_ = 0;
    if (threaded_) producerChanged_.notify_one();
  }
  while (readyCount_ == 0 && !finished_) {
    if (threaded_) {
      consumerChanged_.wait(lock);
      continue;
    }
    Piece piece = free_[--freeCount_];
    const Produced produced = Produce(piece.bytes, piece.size);
    if (piece.size > 0) {
      ready_[readyFirst_] = piece;
      readyCount_ = 1;
    } else {
      free_[freeCount_++] = piece;
    }
    if (produced != Produced::kMore) {
      finished_ = true;
      ended_ = produced == Produced::kEnd;
    }
  }
  if (readyCount_ == 0) return false;
  current_ = ready_[readyFirst_];
  readyFirst_ = (readyFirst_ + 1) % pieceCount_;
  --readyCount_;
  return true;
}

bool ZstdStream::Read(void* destination, int32_t length) {
  if (length == 0) return true;
  if (failed_) return false;
  unsigned char* to = static_cast<unsigned char*>(destination);
  size_t wanted = size_t(length);
  for (;;) {
    const size_t count = current_.size - taken_ < wanted ? current_.size - taken_ : wanted;
    if (count > 0) {
      memcpy(to, current_.bytes + taken_, count);
      taken_ += count;
      to += count;
      wanted -= count;
    }
    // A byte after the read's last one, or the frame's clean end, answers it.
    if (wanted == 0 && taken_ < current_.size) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!NextPiece(lock)) {
      failed_ = wanted > 0 || !ended_;
      return !failed_;
    }
    if (wanted == 0) return true;
  }
}
