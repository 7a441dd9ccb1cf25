#include "patch/PatchWriter.h"

#include <bzlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateCCtxSize_usingCParams
#include <zstd.h>

#include <algorithm>
#include <thread>

#include "patch/CoderWorkers.h"
#include "patch/Format.h"

namespace patchwriter {

bool CompressBlock(const unsigned char* data, size_t size, int level,
                   std::vector<unsigned char>& out) {
  // libbzip2's documented worst case: 1% larger plus 600 bytes.
  const size_t bound = size + size / 100 + 600;
  // libbzip2 takes lengths as unsigned int, so a larger bound is refused before the casts below. A
  // size of 1000 gives 1000 + 10 + 600 = 1610.
  if (bound > UINT32_MAX) return false;
  out.resize(bound);
  unsigned int length = static_cast<unsigned int>(bound);
  static char empty = 0;
  // An empty vector may hand over a null pointer, which libbzip2 rejects as a bad parameter even
  // for zero bytes.
  char* source = size == 0 ? &empty : reinterpret_cast<char*>(const_cast<unsigned char*>(data));
  const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length, source,
                                              static_cast<unsigned int>(size), level, 0, 0);
  if (status != BZ_OK) return false;
  out.resize(length);
  return true;
}

namespace {

// Frees the compression context however the frame ends.
struct ZstdContext {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ~ZstdContext() { ZSTD_freeCCtx(context); }
  ZstdContext() = default;
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;
};

bool Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

// Codes a frame of several jobs as ZSTD_compress2 does (the whole input at
// once, to its end, so the jobs and the header are the same), its output
// taken a little at a time, so that between two takes the count of bytes
// the workers have coded can be read.
size_t CompressCounted(ZSTD_CCtx* context, std::vector<unsigned char>& out,
                       const unsigned char* data, size_t size, MakeProgress& progress) {
  constexpr size_t kTake = size_t(256) << 10;
  ZSTD_inBuffer input = {data, size, 0};
  size_t written = 0;
  uint64_t counted = 0;
  for (;;) {
    ZSTD_outBuffer output = {out.data(), std::min(out.size(), written + kTake), written};
    const size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    if (ZSTD_isError(left)) return left;
    written = output.pos;
    const uint64_t consumed = std::min<uint64_t>(ZSTD_getFrameProgression(context).consumed, size);
    if (consumed > counted) progress.coded += consumed - counted, counted = consumed;
    if (left == 0) break;
    if (written == out.size()) return size_t(-1);  // libzstd's bound was not enough
  }
  if (size > counted) progress.coded += size - counted;
  return written;
}

}  // namespace

bool CompressZstdFrame(const unsigned char* data, size_t size, int level, size_t jobSize,
                       unsigned workers, std::vector<unsigned char>& out, MakeProgress* progress) {
  ZstdContext owner;
  ZSTD_CCtx* context = owner.context;
  if (context == nullptr || jobSize > size_t(INT32_MAX)) return false;
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  if (ZSTD_isError(bounds.error)) return false;
  workers = std::min(std::max(workers, 1u), unsigned(bounds.upperBound));
  // The level's own window can be larger than the engine's bound (22 asks
  // for 2^27): capped, never left to the level; zstd still narrows it for an
  // input smaller than the window, its size being known. Content size and
  // checksum are asked for explicitly. At least one worker always: with none
  // libzstd codes the frame otherwise, and with one or more its bytes are
  // the same whatever their number. The job size and the overlap (each job
  // reads the whole window before it) are set, not left to their defaults,
  // which follow the level. A frame no longer than a job is that one job
  // whatever size is asked: asking for its own keeps libzstd's buffers, sized
  // by the job, to the frame's (a 32-bit tool runs out of address space
  // before memory). One of at most 512 KiB libzstd codes on the calling
  // thread.
  const size_t job = std::max<size_t>(std::min(jobSize, size), 1);
  if (!Set(context, ZSTD_c_compressionLevel, level) ||
      !Set(context, ZSTD_c_windowLog, patchformat::kZstdMaxWindowLog) ||
      !Set(context, ZSTD_c_contentSizeFlag, 1) || !Set(context, ZSTD_c_checksumFlag, 1) ||
      !Set(context, ZSTD_c_nbWorkers, int(workers)) ||
      !Set(context, ZSTD_c_jobSize, int(job)) || !Set(context, ZSTD_c_overlapLog, 9))
    return false;
  out.resize(ZSTD_compressBound(size));
  static const unsigned char empty = 0;
  const size_t length =
      progress != nullptr && size > job
          ? CompressCounted(context, out, data, size, *progress)
          : ZSTD_compress2(context, out.data(), out.size(), size == 0 ? &empty : data, size);
  if (ZSTD_isError(length)) return false;
  if (progress != nullptr && size <= job) progress->coded += size;
  out.resize(length);
  return true;
}

const char* CoderName(PatchFormat format) {
  return format == PatchFormat::kZstd ? "zstd" : "bzip2";
}

bool ParsePatchFormat(const std::string& text, PatchFormat& format) {
  if (text == "zstd") {
    format = PatchFormat::kZstd;
  } else if (text == "bsdiff40") {
    format = PatchFormat::kBsdiff40;
  } else {
    return false;
  }
  return true;
}

uint64_t ZstdWorkerMemory(int level) {
  ZSTD_compressionParameters parameters = ZSTD_getCParams(level, kZstdJobSize, 0);
  parameters.windowLog = std::min<unsigned>(parameters.windowLog, patchformat::kZstdMaxWindowLog);
  parameters = ZSTD_adjustCParams(parameters, kZstdJobSize, 0);
  return ZSTD_estimateCCtxSize_usingCParams(parameters) + kZstdJobSize +
         ZSTD_compressBound(kZstdJobSize);
}

bool CompressZstdFrame(const unsigned char* data, size_t size, int level,
                       std::vector<unsigned char>& out, MakeProgress* progress) {
  const size_t jobs = std::max<size_t>(1, (size + kZstdJobSize - 1) / kZstdJobSize);
  // Each worker holds about a hundred MiB of tables and buffers whatever its
  // job: keeping all of them to a few times the block's own size keeps the
  // maker's memory in proportion to the files, as the old file's index is.
  const uint64_t affordable =
      std::max<uint64_t>(1, kZstdWorkerMemoryPerByte * uint64_t(size) / ZstdWorkerMemory(level));
  const CoderWorkers workers(unsigned(std::min<uint64_t>({jobs, affordable, UINT32_MAX})));
  return CompressZstdFrame(data, size, level, kZstdJobSize, workers.count(), out, progress);
}

bool AssemblePatch(const PatchContent& content, PatchFormat format, int level,
                   std::vector<unsigned char>& patch, MakeProgress* progress) {
  const auto compress = [format, progress](const unsigned char* data, size_t size, int level,
                                           std::vector<unsigned char>& out) {
    if (format == PatchFormat::kZstd) return CompressZstdFrame(data, size, level, out, progress);
    const bool coded = CompressBlock(data, size, level, out);
    if (coded && progress != nullptr) progress->coded += size;
    return coded;
  };
  std::vector<unsigned char> control;
  control.reserve(content.triples.size() * patchformat::kTripleSize);
  for (const PatchTriple& triple : content.triples) {
    unsigned char bytes[patchformat::kTripleSize];
    patchformat::EncodeInteger(triple.diffLength, bytes);
    patchformat::EncodeInteger(triple.extraLength, bytes + patchformat::kIntegerSize);
    patchformat::EncodeInteger(triple.oldSeek, bytes + 2 * patchformat::kIntegerSize);
    control.insert(control.end(), bytes, bytes + patchformat::kTripleSize);
  }

  std::vector<unsigned char> blocks[3];
  bool compressed[3] = {false, false, false};
  std::thread diffThread([&] {
    compressed[1] = compress(content.diff.data(), content.diff.size(), level, blocks[1]);
  });
  std::thread extraThread([&] {
    compressed[2] = compress(content.extra.data(), content.extra.size(), level, blocks[2]);
  });
  compressed[0] = compress(control.data(), control.size(), level, blocks[0]);
  diffThread.join();
  extraThread.join();
  if (!compressed[0] || !compressed[1] || !compressed[2]) return false;

  patch.clear();
  patch.reserve(patchformat::kHeaderSize + blocks[0].size() + blocks[1].size() + blocks[2].size());
  patch.resize(patchformat::kHeaderSize);
  const char* magic = format == PatchFormat::kZstd ? patchformat::kZstdMagic : patchformat::kBsdiff40Magic;
  std::copy(magic, magic + sizeof patchformat::kBsdiff40Magic, patch.begin());
  patchformat::EncodeInteger(int64_t(blocks[0].size()), &patch[patchformat::kControlLengthOffset]);
  patchformat::EncodeInteger(int64_t(blocks[1].size()), &patch[patchformat::kDiffLengthOffset]);
  patchformat::EncodeInteger(content.newSize, &patch[patchformat::kNewSizeOffset]);
  for (const std::vector<unsigned char>& block : blocks) patch.insert(patch.end(), block.begin(), block.end());
  return true;
}

}  // namespace patchwriter
