#include "patch/ApplyPatch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "patch/ApplyPatchWriter.h"
#include "patch/Diagnostic.h"
#include "patch/Format.h"
#include "patch/Owners.h"
#include "patch/PatchBlocks.h"
#include "patch/PatchIo.h"

namespace {

using patchformat::DecodeInteger;
using patchformat::kHeaderSize;

// Far enough inside int64_t that adding any length the new file can hold
// (below kLargestLength, checked) or any seek (held to this limit first)
// cannot overflow; a position this far out reads nothing from the old file.
constexpr int64_t kOldPositionLimit = patchformat::kLargestLength;

void ReportCorruptPatch(Diagnostic& diagnostic) { diagnostic.Error("Corrupt patch\n"); }

struct PatchHeader {
  bool zstd;  // TARNZ1 rather than BSDIFF40
  int64_t controlLength;
  int64_t diffLength;
  int64_t newSize;
  int64_t patchSize;  // of the whole file
};

bool ReadHeader(const char* patchPath, PatchHeader& header, Diagnostic& diagnostic) {
  FileOwner file(patchio::OpenStream(patchPath));
  if (file.Get() == nullptr) {
    diagnostic.SystemError("fopen(%s)", patchPath);
    return false;
  }
  unsigned char bytes[kHeaderSize];
  if (fread(bytes, 1, kHeaderSize, file.Get()) != size_t(kHeaderSize)) {
    if (feof(file.Get())) {
      ReportCorruptPatch(diagnostic);
    } else {
      diagnostic.SystemError("fread(%s)", patchPath);
    }
    return false;
  }
  header.zstd = memcmp(bytes, patchformat::kZstdMagic, sizeof patchformat::kZstdMagic) == 0;
  header.patchSize = patchio::Seek(fileno(file.Get()), 0, SEEK_END);
  if (header.patchSize == -1) {
    diagnostic.SystemError("%s", patchPath);
    return false;
  }
  header.controlLength = DecodeInteger(bytes + patchformat::kControlLengthOffset);
  header.diffLength = DecodeInteger(bytes + patchformat::kDiffLengthOffset);
  header.newSize = DecodeInteger(bytes + patchformat::kNewSizeOffset);
  const auto inRange = [](int64_t value) { return value >= 0 && value < patchformat::kLargestLength; };
  if ((!header.zstd && memcmp(bytes, patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic) != 0) ||
      !inRange(header.controlLength) || !inRange(header.diffLength) || !inRange(header.newSize)) {
    ReportCorruptPatch(diagnostic);
    return false;
  }
  if (fclose(file.Release()) != 0) {
    diagnostic.SystemError("fclose(%s)", patchPath);
    return false;
  }
  return true;
}

bool OpenBlocks(const char* patchPath, const PatchHeader& header, PatchBlocks& blocks,
                Diagnostic& diagnostic) {
  // Each length is below 2^62, so the sums are the true offsets. A block
  // that starts past the end of the file is missing, as one starting at the
  // end is (a read from it fails as corrupt, a new file needing none of it
  // is still made), rather than a seek the system may refuse.
  const auto inFile = [&header](int64_t offset) { return offset < header.patchSize ? offset : header.patchSize; };
  const int64_t diffStart = inFile(int64_t(kHeaderSize) + header.controlLength);
  const int64_t extraStart = inFile(int64_t(kHeaderSize) + header.controlLength + header.diffLength);
  return blocks[kControl].Open(patchPath, kHeaderSize, header.controlLength, header.zstd, diagnostic) &&
         blocks[kDiff].Open(patchPath, diffStart, header.diffLength, header.zstd, diagnostic) &&
         blocks[kExtra].Open(patchPath, extraStart, -1, header.zstd, diagnostic);
}

// out[i] += in[i] for i < count, byte by byte modulo 256.
void AddBytesPortable(unsigned char* out, const unsigned char* in, size_t count) {
  size_t i = 0;
  // Four byte-wise sums per word: the low seven bits of each byte add
  // without reaching the next byte, the top bit is their exclusive or.
  constexpr uint32_t kHigh = 0x80808080u;
  for (; i + 4 <= count; i += 4) {
    uint32_t a, b;
    memcpy(&a, out + i, 4);
    memcpy(&b, in + i, 4);
    const uint32_t sum = ((a & ~kHigh) + (b & ~kHigh)) ^ ((a ^ b) & kHigh);
    memcpy(out + i, &sum, 4);
  }
  for (; i < count; ++i) out[i] = static_cast<unsigned char>(out[i] + in[i]);
}

#if defined(__i386__) || defined(__x86_64__)
// Sixteen at a time. The 32-bit build is for any i686, so SSE2 is asked of
// the processor rather than assumed: without it every byte of a large file
// took the word-wise loop, about a second per 2 GB under Wine.
__attribute__((target("sse2"), force_align_arg_pointer)) void AddBytesSse2(unsigned char* out, const unsigned char* in,
                                                   size_t count) {
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    for (size_t j = i; j < i + 64; j += 16) {
      const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + j)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), sum);
    }
  }
  for (; i + 16 <= count; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
  }
  AddBytesPortable(out + i, in + i, count - i);
}

// Asked once, before main: the processor's answers are taken first.
const bool kHasSse2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") != 0;
}();

void AddBytes(unsigned char* out, const unsigned char* in, size_t count) {
  if (kHasSse2) {
    AddBytesSse2(out, in, count);
  } else {
    AddBytesPortable(out, in, count);
  }
}
#else
void AddBytes(unsigned char* out, const unsigned char* in, size_t count) {
  AddBytesPortable(out, in, count);
}
#endif

// The old file, read through a cache of a few MiB rather than whole, so that
// memory does not grow with the file: pages of 4 KiB, each page of the file
// in one slot (its number modulo the slot count). A miss reads the run of
// missing pages it needs in one positioned read, so that the engine going
// through the file in order reads it in large pieces, while a real patch's
// jumps (libxul 140 to 153: 241,584 triples, the old position moved often
// and far) cost only the pages they touch. Small pages because the bytes
// read again cost more than the calls: on that patch 64 KiB pages read
// 1,525 MB of a 177 MB file in 23,185 calls, 4 KiB pages 156 MB in 35,088;
// under Wine a read costs about 2 us plus 0.16 ms per MB. Positioned reads
// rather than mapped views: a read error stays a result instead of a fault
// in the middle of the adding.
constexpr int32_t kPageSize = 4 << 10;
constexpr int32_t kPageCount = 1024;  // 4 MiB in all

class OldFile {
 public:
  explicit OldFile(const char* path) : path_(path) {}

  // Opens the file, takes its size and reads its first pages: the steps
  // where the whole file was once read, failing where that did.
  bool Open(Diagnostic& diagnostic) {
    fd_.Reset(patchio::OpenForReading(path_));
    if (fd_.Get() == -1) {
      diagnostic.SystemError("%s", path_);
      return false;
    }
    size_ = patchio::Seek(fd_.Get(), 0, SEEK_END);
    for (int64_t& page : pages_) page = -1;
    if (size_ == -1 || !cache_.Allocate(size_t(kPageSize) * kPageCount) ||
        !Load(0, size_ < int64_t(kPageSize) * kPageCount ? size_ : int64_t(kPageSize) * kPageCount)) {
      diagnostic.SystemError("%s", path_);
      return false;
    }
    return true;
  }

  // Adds onto target[0, length) the old bytes facing it, the first one at
  // `position`; bytes facing positions outside the file keep their value.
  bool AddTo(unsigned char* target, int64_t position, int32_t length, Diagnostic& diagnostic) {
    // position lies within kOldPositionLimit, so neither sum overflows.
    int64_t first = position > 0 ? position : 0;
    const int64_t end = position + length < size_ ? position + length : size_;
    while (first < end) {
      const int64_t page = first / kPageSize;
      const int slot = int(page % kPageCount);
      if (pages_[slot] != page && !Load(first, end)) {
        diagnostic.SystemError("%s", path_);
        return false;
      }
      const int64_t pageEnd = (page + 1) * kPageSize;
      const int64_t stop = end < pageEnd ? end : pageEnd;
      AddBytes(target + (first - position),
               cache_.Get() + size_t(slot) * kPageSize + size_t(first - page * kPageSize),
               size_t(stop - first));
      first = stop;
    }
    return true;
  }

  bool Close(Diagnostic& diagnostic) {
    if (patchio::Close(fd_.Release()) == -1) {
      diagnostic.SystemError("%s", path_);
      return false;
    }
    return true;
  }

 private:
  // Reads the page holding `position` and those after it that are missing
  // too, up to the page holding `end - 1`, in one read as far as their slots
  // lie side by side.
  bool Load(int64_t position, int64_t end) {
    const int64_t firstPage = position / kPageSize;
    const int firstSlot = int(firstPage % kPageCount);
    int64_t lastPage = firstPage;
    const int64_t neededLast = end > position ? (end - 1) / kPageSize : firstPage;
    while (lastPage < neededLast && lastPage - firstPage + 1 < kPageCount - firstSlot &&
           pages_[(lastPage + 1) % kPageCount] != lastPage + 1) {
      ++lastPage;
    }
    const int64_t start = firstPage * kPageSize;
    const int64_t stop = (lastPage + 1) * kPageSize < size_ ? (lastPage + 1) * kPageSize : size_;
    for (int64_t page = firstPage; page <= lastPage; ++page) pages_[page % kPageCount] = -1;
    unsigned char* into = cache_.Get() + size_t(firstSlot) * kPageSize;
    for (int64_t done = 0; done < stop - start;) {
      const int got = patchio::ReadAt(fd_.Get(), into + done, uint32_t(stop - start - done), start + done);
      // Short of the size taken at the start: the file has changed under us.
      if (got <= 0) return false;
      done += got;
    }
    for (int64_t page = firstPage; page <= lastPage; ++page) pages_[page % kPageCount] = page;
    return true;
  }

  const char* path_;
  DescriptorOwner fd_{-1};
  int64_t size_ = 0;
  HeapBuffer cache_;
  int64_t pages_[kPageCount];
};

struct Triple {
  int64_t diffLength, extraLength, seek;
};

// One request for the whole triple rather than one per field: every request
// into libbzip2 has a fixed cost, and a patch with many short matches asks for
// a triple every thousand bytes or so. Either way the stream must hold all 24
// bytes, or the patch is corrupt.
bool ReadTriple(BlockReader& control, Triple& triple) {
  unsigned char bytes[patchformat::kTripleSize];
  if (!control.Read(bytes, sizeof bytes)) return false;
  triple.diffLength = DecodeInteger(bytes);
  triple.extraLength = DecodeInteger(bytes + patchformat::kIntegerSize);
  triple.seek = DecodeInteger(bytes + 2 * patchformat::kIntegerSize);
  return true;
}

// `position` is within the limit; the distance is any patch integer, and the
// result is held to the limit.
int64_t MoveOldPosition(int64_t position, int64_t distance) {
  // Both within the limit, each side is compared before the sum is made:
  // two of them at the limit would overflow it.
  if (distance > 0 && position > kOldPositionLimit - distance) return kOldPositionLimit;
  if (distance < 0 && position < -kOldPositionLimit - distance) return -kOldPositionLimit;
  return position + distance;
}

// The new file, written as it is rebuilt through two buffers of its own into
// the caller's sink: one is filled while the other is written on the
// writer's thread (or, without a thread, each written in turn). A write that
// fails is remembered with the system's text of the moment and nothing more
// is written, but the rest of the patch is still decoded: a corrupt patch is
// reported before a failure to write.
constexpr int32_t kOutputSize = 1 << 20;

// Reads into the output buffer are cut at these offsets into steps, and for
// diff bytes the old bytes are added right after each step, while it is
// still in cache. Steps only cut the request: the stream hands over the same
// bytes in the same order, and a short or damaged stream still fails on the
// same triple.
constexpr int32_t kStep = 256 * 1024;
static_assert(kOutputSize % kStep == 0, "steps must not cross the buffer's end");

class NewFile {
 public:
  NewFile(PatchSink& sink, const char* name, PatchProgress* progress)
      : sink_(sink), name_(name), progress_(progress), writer_(sink) {}

  bool AllocateBuffer() {
    if (!buffers_[0].Allocate(kOutputSize) || !buffers_[1].Allocate(kOutputSize)) return false;
    threaded_ = writer_.Start();
    return true;
  }

  enum class Result { kDone, kCorrupt, kOldFileFailed };

  // Appends `length` bytes from the stream, with `old` adding to each the
  // old byte facing it, the first one at `oldPosition`.
  Result Append(BlockReader& reader, int64_t length, OldFile* old, int64_t oldPosition,
                Diagnostic& diagnostic) {
    while (length > 0) {
      const int32_t toBoundary = kStep - filled_ % kStep;
      const int32_t count = length < toBoundary ? int32_t(length) : toBoundary;
      unsigned char* target = buffers_[current_].Get() + filled_;
      if (!reader.Read(target, count)) return Result::kCorrupt;
      if (old != nullptr && !old->AddTo(target, oldPosition, count, diagnostic)) {
        return Result::kOldFileFailed;
      }
      filled_ += count;
      if (filled_ == kOutputSize) Flush();
      oldPosition += count;
      length -= count;
    }
    return Result::kDone;
  }

  // Writes what is left; the diagnostic names the new file as the caller
  // knows it.
  bool Finish(Diagnostic& diagnostic) {
    Flush();
    Settle();
    if (failed_) {
      diagnostic.EarlierSystemError(failure_, "%s", name_);
      return false;
    }
    return true;
  }

 private:
  void Flush() {
    const int32_t count = filled_;
    filled_ = 0;
    Settle();
    if (failed_ || count == 0) return;
    const unsigned char* full = buffers_[current_].Get();
    if (!threaded_) {
      if (!sink_.Write(full, uint32_t(count), failure_)) {
        failed_ = true;
        return;
      }
      Written(count);
      return;
    }
    writer_.Submit(full, uint32_t(count));
    inFlight_ = count;
    current_ ^= 1;
  }

  // The write in flight has ended: its failure or its progress.
  void Settle() {
    if (inFlight_ == 0) return;
    if (writer_.Wait(failure_)) {
      Written(inFlight_);
    } else {
      failed_ = true;
    }
    inFlight_ = 0;
  }

  void Written(int32_t count) {
    written_ += uint64_t(count);
    if (progress_ != nullptr) progress_->Written(written_);
  }

  PatchSink& sink_;
  const char* name_;
  HeapBuffer buffers_[2];
  int current_ = 0;
  int32_t filled_ = 0;
  int32_t inFlight_ = 0;
  bool failed_ = false;
  std::string failure_;
  PatchProgress* progress_;
  uint64_t written_ = 0;
  bool threaded_ = false;
  // Last, so that it stops before the buffers it may be writing go.
  ApplyPatchWriter writer_;
};

// tarn-patch's output: a partial file beside the new path, created at the
// first write (a patch failing early touches nothing on disk), which takes
// the new path's place once all is written and is removed otherwise.
class PartialSink : public PatchSink {
 public:
  explicit PartialSink(const char* newPath) : partial_(newPath) {}

  bool Write(const void* data, uint32_t size, std::string& error) override {
    if ((partial_.Get() == -1 && !partial_.Create()) ||
        patchio::Write(partial_.Get(), data, size) != int(size)) {
      error = Diagnostic::SystemText();
      return false;
    }
    return true;
  }
  // An empty new file was never written to: made here.
  bool Keep(const char* to) { return (partial_.Get() != -1 || partial_.Create()) && partial_.Keep(to); }

 private:
  PartialFile partial_;
};

bool RebuildNewFile(PatchBlocks& blocks, OldFile& old, NewFile& output, int64_t newSize,
                    Diagnostic& diagnostic) {
  int64_t oldPosition = 0;
  int64_t newPosition = 0;
  while (newPosition < newSize) {
    Triple triple;
    if (!ReadTriple(blocks[kControl], triple)) {
      ReportCorruptPatch(diagnostic);
      return false;
    }
    const int64_t diffLength = triple.diffLength, extraLength = triple.extraLength;
    if (diffLength < 0 || diffLength > newSize - newPosition) {
      ReportCorruptPatch(diagnostic);
      return false;
    }
    NewFile::Result result = output.Append(blocks[kDiff], diffLength, &old, oldPosition, diagnostic);
    if (result == NewFile::Result::kDone) {
      newPosition += diffLength;
      oldPosition = MoveOldPosition(oldPosition, diffLength);
      if (extraLength < 0 || extraLength > newSize - newPosition) {
        result = NewFile::Result::kCorrupt;
      } else {
        result = output.Append(blocks[kExtra], extraLength, nullptr, 0, diagnostic);
      }
    }
    if (result == NewFile::Result::kCorrupt) ReportCorruptPatch(diagnostic);
    if (result != NewFile::Result::kDone) return false;
    newPosition += extraLength;
    oldPosition = MoveOldPosition(oldPosition, triple.seek);
  }
  return true;
}

}  // namespace

bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnosticText) {
  return ApplyPatchFiles(oldPath, newPath, patchPath, diagnosticText, nullptr);
}

bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnosticText, PatchProgress* progress) {
  PartialSink sink(newPath);
  if (!ApplyPatchToSink(oldPath, patchPath, sink, newPath, diagnosticText, progress)) return false;
  if (sink.Keep(newPath)) return true;
  Diagnostic diagnostic(diagnosticText);
  diagnostic.SystemError("%s", newPath);
  return false;
}

bool ApplyPatchToSink(const char* oldPath, const char* patchPath, PatchSink& sink,
                      const char* newName, std::string* diagnosticText, PatchProgress* progress) {
  if (diagnosticText != nullptr) diagnosticText->clear();
  Diagnostic diagnostic(diagnosticText);
  PatchHeader header;
  if (!ReadHeader(patchPath, header, diagnostic)) return false;

  // Declared before the readers so that, on any early return, the readers
  // are released first, then the old file.
  OldFile old(oldPath);
  NewFile output(sink, newName, progress);
  PatchBlocks blocks;
  if (!OpenBlocks(patchPath, header, blocks, diagnostic)) return false;
  if (!old.Open(diagnostic)) return false;
  if (!output.AllocateBuffer()) {
    diagnostic.SystemError();
    return false;
  }
  if (!RebuildNewFile(blocks, old, output, header.newSize, diagnostic)) return false;
  // Closed before the new file takes its place, which may be the old path.
  if (!old.Close(diagnostic)) return false;
  if (!blocks.Close(patchPath, &diagnostic)) return false;
  return output.Finish(diagnostic);
}
