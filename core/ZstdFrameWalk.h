#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Follows one zstd frame through a file seen piece by piece, in order, from
// its headers alone: the frame header, each block's 3-byte header (whose size
// says where the next one lies) and the checksum, never the compressed bytes.
// Enough to tell, before anything is decoded, whether a patch block is one
// whole frame ending exactly where the block does and whether its window fits
// what the engine allows.
class ZstdFrameWalk {
 public:
  // The frame starts at `start`; nothing of it may lie past `limit` (the
  // block's end, or no limit when the end is the file's, not known yet).
  ZstdFrameWalk() = default;
  ZstdFrameWalk(uint64_t start, uint64_t limit) : start_(start), next_(start), limit_(limit) {}

  void Take(const unsigned char* piece, uint64_t pieceStart, uint32_t size);

  uint64_t Start() const { return start_; }
  // Still waiting for bytes of a header.
  bool Unfinished() const { return state_ != State::kDone && state_ != State::kBroken; }
  // The last block's header read, but the frame ends past `end`.
  bool EndsAfter(uint64_t end) const { return state_ == State::kDone && frameEnd_ > end; }
  // A whole frame lay within [start, end): its last byte the block's last.
  bool EndsAt(uint64_t end) const { return state_ == State::kDone && frameEnd_ == end; }
  // Headers that are no frame this format allows (a skippable frame, a
  // dictionary, no content size, a reserved bit or block type, a block
  // reaching past the limit).
  bool Broken() const { return state_ == State::kBroken; }
  // The window the frame header asks for; 0 until it has been read.
  uint64_t WindowSize() const { return windowSize_; }
  // The bytes the frame decodes to, as its header says; 0 until read.
  uint64_t ContentSize() const { return contentSize_; }
  // Where the next frame would start, once this one is done.
  uint64_t End() const { return frameEnd_; }

 private:
  enum class State { kFrameStart, kHeaderRest, kBlockHeader, kDone, kBroken };
  void Parse();
  void Advance(uint64_t bytes, State state, size_t need);

  uint64_t start_ = 0;
  uint64_t next_ = 0;  // where the next header starts
  uint64_t limit_ = UINT64_MAX;
  State state_ = State::kFrameStart;
  size_t need_ = 5;  // the magic and the frame header descriptor
  std::vector<unsigned char> held_;
  unsigned char descriptor_ = 0;
  uint64_t windowSize_ = 0;
  uint64_t contentSize_ = 0;
  uint64_t frameEnd_ = 0;
};
