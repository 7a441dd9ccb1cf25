#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include <bzlib.h>

#include "patch/Owners.h"
#include "patch/ZstdStream.h"

class Diagnostic;

namespace blockdecoder {
class BlockPool;
class StreamDecoder;
struct StreamDecoderDeleter {
  void operator()(StreamDecoder* decoder) const;
};
struct BlockPoolDeleter {
  void operator()(BlockPool* pool) const;
};
}  // namespace blockdecoder

// One block of the patch, read as a stream from its own handle on the patch
// file, so that the three blocks can be consumed in step. A BSDIFF40 block
// (one bzip2 stream) is decoded on a thread of its own (blockdecoder), its
// bzip2 blocks side by side; what a read answers is always what libbzip2's
// BZ2_bzRead on the stream would answer. A TARNZ1 block (one zstd frame) is
// decoded by ZstdStream.
class BlockReader {
 public:
  BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Reports its own failure. `length`: the stream's, as the patch's header
  // says, or -1 for one that runs to the end of the file. `zstd`: the block
  // is a zstd frame.
  bool Open(const char* patchPath, int64_t offset, int64_t length, bool zstd, Diagnostic& diagnostic);

  // True only if exactly `length` bytes arrived and the stream is healthy.
  // Asking for nothing always succeeds, even after the stream has ended.
  bool Read(void* destination, int32_t length);

  void CloseStream();
  // Reports a failed fclose, given a diagnostic.
  bool CloseFile(const char* patchPath, Diagnostic* diagnostic);

 private:
  friend class PatchBlocks;
  bool ReadSequentially(void* destination, int32_t length);
  // The sequential decoder takes over: the bytes handed over so far again,
  // then this read.
  bool FallBack(void* destination, int32_t length);

  FileOwner file_;
  std::unique_ptr<ZstdStream> zstd_;
  BZFILE* stream_ = nullptr;
  int lastStatus_ = BZ_OK;
  int64_t offset_ = 0;
  int64_t handedOver_ = 0;  // by the decoder
  blockdecoder::BlockPool* pool_ = nullptr;
  std::unique_ptr<blockdecoder::StreamDecoder, blockdecoder::StreamDecoderDeleter> decoder_;
};

enum Block { kControl = 0, kDiff = 1, kExtra = 2, kBlockCount = 3 };

// The three readers, released as a group: all bzip2 handles first, then all
// files, each in block order, whether closing normally or bailing out.
class PatchBlocks {
 public:
  PatchBlocks();
  PatchBlocks(const PatchBlocks&) = delete;
  PatchBlocks& operator=(const PatchBlocks&) = delete;
  ~PatchBlocks() { Close(nullptr, nullptr); }

  BlockReader& operator[](Block block) { return readers_[block]; }

  // Closes everything; false if any fclose failed, each failure reported
  // when there is a diagnostic.
  bool Close(const char* patchPath, Diagnostic* diagnostic);

 private:
  // Before the readers, so that it outlives them.
  std::unique_ptr<blockdecoder::BlockPool, blockdecoder::BlockPoolDeleter> pool_;
  BlockReader readers_[kBlockCount];
};
