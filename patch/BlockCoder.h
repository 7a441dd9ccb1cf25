#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "patch/PatchWriter.h"

// One block of a patch coded as its bytes come, in pieces of any size, into
// a sink: a bzip2 stream (BSDIFF40) or a zstd frame (TARNZ1). The coded
// bytes depend on the block's bytes alone, never on how they were cut into
// pieces nor on the number of workers. A zstd frame is coded before its size
// is known, so its header says none: SizedFrameHeader gives the header that
// says it, for the patch (the engine's format asks for the size).
namespace patchwriter {

class ByteSink;

class BlockCoder {
 public:
  // `workers`: the zstd coder's threads (at least one); bzip2 codes on the
  // caller's.
  BlockCoder(PatchFormat format, int level, unsigned workers, ByteSink& out);
  ~BlockCoder();
  BlockCoder(const BlockCoder&) = delete;
  BlockCoder& operator=(const BlockCoder&) = delete;

  // False once the coder or the sink failed.
  bool Code(const unsigned char* data, size_t size);
  // The end of the block.
  bool End();

  uint64_t in() const { return in_; }
  uint64_t out() const { return out_; }

 private:
  bool Step(const unsigned char* data, size_t size, bool end);
  struct State;
  std::unique_ptr<State> state_;
  ByteSink& sink_;
  std::vector<unsigned char> buffer_;
  uint64_t in_ = 0, out_ = 0;
  bool failed_ = false;
};

// The header of a zstd frame coded by a BlockCoder, given the frame's first
// bytes (at least ZstdLeadBytes): `replaced` of them are to be written as
// `header`, which says the frame holds `contentSize` bytes. A frame whose
// header says its size already is left as it is (replaced 0). False for
// bytes that are no frame's header of that kind.
constexpr size_t kZstdLeadBytes = 6;
bool SizedFrameHeader(const unsigned char* lead, size_t leadSize, uint64_t contentSize,
                      std::vector<unsigned char>& header, size_t& replaced);

}  // namespace patchwriter
