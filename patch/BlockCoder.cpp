/*
 * Pushes a block through libbzip2 or libzstd and passes the coded bytes to the sink by way of one
 * reused 1 MiB buffer. The constructor opens the coder for the format; Code feeds it pieces and
 * End flushes what it still holds, both through Step. The first failure sets failed_ for good, and
 * later calls return false without touching the coder. SizedFrameHeader stands apart and works
 * only on a coded frame's first bytes.
 */
#include "patch/BlockCoder.h"

#include <bzlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "patch/ByteSource.h"
#include "patch/Format.h"

namespace patchwriter {

namespace {
constexpr size_t kOutput = size_t(1) << 20;
}

struct BlockCoder::State {
  PatchFormat format;
  bz_stream bzip2;
  bool bzip2Open = false;
  ZSTD_CCtx* zstd = nullptr;
  // bzip2 stays uninitialized for a zstd block, so bzip2Open guards its release; ZSTD_freeCCtx
  // accepts null.
  ~State() {
    if (bzip2Open) BZ2_bzCompressEnd(&bzip2);
    ZSTD_freeCCtx(zstd);
  }
};

BlockCoder::BlockCoder(PatchFormat format, int level, unsigned workers, ByteSink& out)
    : state_(new State), sink_(out), buffer_(kOutput) {
  state_->format = format;
  if (format == PatchFormat::kBsdiff40) {
    // Null allocator pointers make libbzip2 use malloc and free.
    memset(&state_->bzip2, 0, sizeof state_->bzip2);
    state_->bzip2Open = BZ2_bzCompressInit(&state_->bzip2, level, 0, 0) == BZ_OK;
    failed_ = !state_->bzip2Open;
    return;
  }
  // As CompressZstdFrame's, but for the content size, which is not known
  // yet: at least one worker, so that the frame is coded in jobs of the set
  // size however its bytes arrive, the same whatever the number of workers.
  ZSTD_CCtx* context = state_->zstd = ZSTD_createCCtx();
  const auto set = [&](ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
  };
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  // 0 workers become 1, and a count over the library's bound is cut to it.
  workers = std::min(std::max(workers, 1u), unsigned(std::max(bounds.upperBound, 1)));
  failed_ = context == nullptr || ZSTD_isError(bounds.error) ||
            !set(ZSTD_c_compressionLevel, level) ||
            !set(ZSTD_c_windowLog, patchformat::kZstdMaxWindowLog) ||
            !set(ZSTD_c_contentSizeFlag, 1) || !set(ZSTD_c_checksumFlag, 1) ||
            !set(ZSTD_c_nbWorkers, int(workers)) || !set(ZSTD_c_jobSize, int(kZstdJobSize)) ||
            !set(ZSTD_c_overlapLog, 9);
}

// Defined here because unique_ptr needs the complete State to delete it.
BlockCoder::~BlockCoder() = default;

bool BlockCoder::Step(const unsigned char* data, size_t size, bool end) {
  if (state_->format == PatchFormat::kBsdiff40) {
    bz_stream& stream = state_->bzip2;
    static char empty = 0;
    // bzip2 counts in 32 bits: a piece past that goes in parts.
    size_t left = size;
    const unsigned char* at = data;
    // Runs once even for size 0, which is how End gets to BZ_FINISH. A piece of 2.5 GiB goes in as
    // 1, 1 and 0.5 GiB.
    do {
      const unsigned int part = unsigned(std::min<size_t>(left, size_t(1) << 30));
      stream.next_in = part == 0 ? &empty : reinterpret_cast<char*>(const_cast<unsigned char*>(at));
      stream.avail_in = part;
      left -= part;
      at += part;
      const int action = end && left == 0 ? BZ_FINISH : BZ_RUN;
      for (;;) {
        stream.next_out = reinterpret_cast<char*>(buffer_.data());
        stream.avail_out = unsigned(buffer_.size());
        const int status = BZ2_bzCompress(&stream, action);
        if (action == BZ_RUN ? status != BZ_RUN_OK
                             : status != BZ_FINISH_OK && status != BZ_STREAM_END)
          return false;
        const size_t made = buffer_.size() - stream.avail_out;
        if (made > 0 && !sink_.Write(buffer_.data(), made)) return false;
        out_ += made;
        // BZ_RUN must stop as soon as the input is used up: a further call that makes no progress
        // returns an error. Coded bytes still inside come out in later calls. BZ_FINISH repeats
        // until the stream's end is out.
        if (action == BZ_RUN ? stream.avail_in == 0 : status == BZ_STREAM_END) break;
      }
    } while (left > 0);
    return true;
  }
  static const unsigned char empty = 0;
  ZSTD_inBuffer input = {size == 0 ? &empty : data, size, 0};
  for (;;) {
    ZSTD_outBuffer output = {buffer_.data(), buffer_.size(), 0};
    const size_t left =
        ZSTD_compressStream2(state_->zstd, &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) return false;
    if (output.pos > 0 && !sink_.Write(buffer_.data(), output.pos)) return false;
    out_ += output.pos;
    // Without `end`, taking all the input is enough, though zstd may keep coded bytes back; with
    // it, 0 means the frame is complete and flushed.
    if (end ? left == 0 : input.pos == input.size) return true;
  }
}

bool BlockCoder::Code(const unsigned char* data, size_t size) {
  if (failed_) return false;
  if (size == 0) return true;
  // Counted before coding, so after a failure in() includes the refused piece, while out() counts
  // only what the sink took.
  in_ += size;
  failed_ = !Step(data, size, false);
  return !failed_;
}

bool BlockCoder::End() {
  if (failed_) return false;
  failed_ = !Step(nullptr, 0, true);
  return !failed_;
}

bool SizedFrameHeader(const unsigned char* lead, size_t leadSize, uint64_t contentSize,
                      std::vector<unsigned char>& header, size_t& replaced) {
  static const unsigned char kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
  header.clear();
  replaced = 0;
  if (leadSize < kZstdLeadBytes || memcmp(lead, kMagic, 4) != 0) return false;
  const unsigned char descriptor = lead[4];
  const unsigned sizeFlag = descriptor >> 6, singleSegment = (descriptor >> 5) & 1,
                 dictionary = descriptor & 3;
  if (dictionary != 0 || (descriptor & 0x18) != 0) return false;
  // Already sized: a block coded in one go (an empty one).
  if (sizeFlag != 0 || singleSegment != 0) return true;
  // The same frame with an 8-byte content size after its window descriptor.
  header.assign(lead, lead + kZstdLeadBytes);
  // Sets the size flag to 3 (an 8-byte field) and keeps the low bits, among them the checksum
  // flag: 0x04 becomes 0xC4. The size follows low byte first, so 258 is 02 01 and six zeros, and
  // 14 bytes replace 6. The frame's checksum covers the content only and still holds.
  header[4] = static_cast<unsigned char>(descriptor | 0xC0);
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<unsigned char>(contentSize >> (8 * i)));
  replaced = kZstdLeadBytes;
  return true;
}

}  // namespace patchwriter
