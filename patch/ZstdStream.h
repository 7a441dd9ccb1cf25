#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "patch/BlockDecoder.h"
#include "patch/Owners.h"

class Diagnostic;
struct ZSTD_DCtx_s;

// One block of a TARNZ1 patch: exactly one zstd frame, read from the file's
// current position and never past the block's end. What a read answers is
// all or nothing, as for a bzip2 block: the frame must hold every byte asked
// for, in order, or the read fails.
//
// The frame is decoded in pieces of a fixed size into buffers of the
// stream's own, ahead of the reads: on a thread of its own for a large
// frame (so that decoding overlaps the applier's adding and writing), on the
// reader's thread for a short one. Either way the same pieces come out of
// the same calls, so a read gets the same answer: it succeeds when every
// byte it asks for was decoded and at least one more byte was, or the frame
// ended there with its checksum matching. A read ending at the last byte
// before a fault fails, so that the frame's checksum is always checked
// before the read that takes its last byte succeeds.
class ZstdStream {
 public:
  ZstdStream() = default;
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  ~ZstdStream();

  // Reads the frame's header. False (said): a frame whose window would take
  // the engine past its memory, or a resource failing. A header the engine
  // cannot read opens a stream whose first read fails, so that the patch is
  // reported corrupt in one place, as a damaged bzip2 stream is. `length`:
  // the block's, or -1 for one that runs to the end of the file. Once open,
  // the file is the stream's until it is destroyed.
  bool Open(FILE* file, int64_t length, Diagnostic& diagnostic);

  bool Read(void* destination, int32_t length);

 private:
  struct Piece {
    unsigned char* bytes = nullptr;
    size_t size = 0;
  };
  enum class Produced { kMore, kEnd, kFailed };

  // Decodes the next piece into `into` (kPieceSize bytes); `size` gets the
  // bytes decoded, all of them valid whatever the answer.
  Produced Produce(unsigned char* into, size_t& size);
  bool Refill();
  // Under the lock: makes the next decoded piece the current one, decoding
  // it here when there is no thread; false when none will come.
  bool NextPiece(std::unique_lock<std::mutex>& lock);
  static void* ThreadMain(void* stream);
  void Run();
  void Stop();

  FILE* file_ = nullptr;
  ZSTD_DCtx_s* context_ = nullptr;
  HeapBuffer input_;
  size_t inputSize_ = 0;
  size_t inputPos_ = 0;
  int64_t left_ = -1;  // bytes of the block not read yet; -1: to the file's end

  // Pieces: all allocated at the start, passed between the free list and
  // the queue of decoded ones; the reader holds one at a time.
  HeapBuffer pieceMemory_;
  std::unique_ptr<Piece[]> free_;
  int freeCount_ = 0;
  std::unique_ptr<Piece[]> ready_;  // a ring of decoded pieces
  int readyFirst_ = 0;
  int readyCount_ = 0;
  int pieceCount_ = 0;
  bool finished_ = false;  // no more pieces will come
  bool ended_ = false;     // the frame ended with its checksum matching
  bool stopping_ = false;

  // The reader's own.
  Piece current_;
  size_t taken_ = 0;
  bool failed_ = false;

  bool threaded_ = false;
  std::mutex mutex_;
  std::condition_variable producerChanged_;
  std::condition_variable consumerChanged_;
  blockdecoder::Thread thread_;
};
