/*
 * Walks a frame as a small state machine over pieces of a file. Take gathers the next header's
 * bytes into held_, Parse reads them once need_ have arrived, and Advance moves next_ to the
 * following header, so payloads are stepped over without being copied. A header may be split
 * across pieces. kDone and kBroken are final: later pieces change nothing.
 */
#include "core/ZstdFrameWalk.h"

#include <algorithm>

namespace {
constexpr uint32_t kFrameMagic = 0xFD2FB528u;
constexpr uint8_t kRleBlock = 1, kReservedBlock = 3;

uint64_t LittleEndian(const unsigned char* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}
}  // namespace

void ZstdFrameWalk::Take(const unsigned char* piece, uint64_t pieceStart, uint32_t size) {
  const uint64_t pieceEnd = pieceStart + size;
  while (state_ != State::kDone && state_ != State::kBroken) {
    // The next byte wanted, counting what earlier pieces already gave of this header. When a
    // payload runs past this piece, that byte lies in a later one and nothing is held yet.
    const uint64_t at = next_ + held_.size();
    if (at >= pieceEnd) return;
    // Pieces come in order and headers only move forward, so a header's
    // bytes are never behind the piece being seen.
    if (at < pieceStart) {
      state_ = State::kBroken;
      return;
    }
    const size_t take = size_t(std::min<uint64_t>(need_ - held_.size(), pieceEnd - at));
    held_.insert(held_.end(), piece + (at - pieceStart), piece + (at - pieceStart) + take);
    if (held_.size() < need_) return;
    Parse();
  }
}

void ZstdFrameWalk::Advance(uint64_t bytes, State state, size_t need) {
  next_ += bytes;
  held_.clear();
  // A header that cannot fit is refused before its bytes arrive: with next_ at 98, need 3 and
  // limit_ 100, 101 is past the limit.
  state_ = next_ + (state == State::kDone ? 0 : need) > limit_ ? State::kBroken : state;
  need_ = need;
}

void ZstdFrameWalk::Parse() {
  const unsigned char* bytes = held_.data();
  switch (state_) {
    case State::kFrameStart: {
      descriptor_ = bytes[4];
      const bool singleSegment = (descriptor_ >> 5 & 1) != 0;
      const int contentSizeFlag = descriptor_ >> 6;
      // Bit 3 is reserved; a dictionary is not part of the format.
      if (LittleEndian(bytes, 4) != kFrameMagic || (descriptor_ & 0x08) != 0 || (descriptor_ & 3) != 0 ||
          (contentSizeFlag == 0 && !singleSegment)) {
        state_ = State::kBroken;
        return;
      }
      // Flags 0, 1, 2 and 3 give a size field of 1, 2, 4 and 8 bytes.
      const size_t contentSizeBytes = contentSizeFlag == 0 ? 1 : size_t(1) << contentSizeFlag;
      Advance(5, State::kHeaderRest, (singleSegment ? 0 : 1) + contentSizeBytes);
      return;
    }
    case State::kHeaderRest: {
      const bool singleSegment = (descriptor_ >> 5 & 1) != 0;
      const size_t windowBytes = singleSegment ? 0 : 1;
      const size_t count = need_ - windowBytes;
      // The two-byte form is stored less 256: bytes 00 01 read as 256 and mean 512.
      contentSize_ = LittleEndian(bytes + windowBytes, count) + (count == 2 ? 256 : 0);
      if (singleSegment) {
        // The window is the content.
        windowSize_ = contentSize_;
      } else {
        // The high five bits are an exponent, the low three add eighths: 0x51 gives 1 MiB plus one
        // eighth, 1179648.
        const uint64_t base = uint64_t(1) << (10 + (bytes[0] >> 3));
        windowSize_ = base + base / 8 * (bytes[0] & 7);
      }
      Advance(need_, State::kBlockHeader, 3);
      return;
    }
    case State::kBlockHeader: {
      const uint32_t header = uint32_t(LittleEndian(bytes, 3));
      const bool last = (header & 1) != 0;
      const uint8_t type = header >> 1 & 3;
      if (type == kReservedBlock) {
        state_ = State::kBroken;
        return;
      }
      // An RLE block stores a single byte, and its size field is the decoded length. Otherwise
      // header 0x65 means last, type 2, 12 bytes of payload.
      const uint64_t payload = type == kRleBlock ? 1 : header >> 3;
      if (!last) {
        Advance(3 + payload, State::kBlockHeader, 3);
        return;
      }
      const uint64_t checksum = (descriptor_ >> 2 & 1) != 0 ? 4 : 0;
      Advance(3 + payload + checksum, State::kDone, 0);
      // Set even if Advance has just found the end past limit_, so it counts only in kDone, which
      // EndsAt and EndsAfter test first.
      frameEnd_ = next_;
      return;
    }
    case State::kDone:
    case State::kBroken:
      return;
  }
}
