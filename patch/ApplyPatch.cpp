#include "patch/ApplyPatch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "patch/Diagnostic.h"
#include "patch/Format.h"
#include "patch/Owners.h"
#include "patch/PatchBlocks.h"
#include "patch/PatchIo.h"

namespace {

using patchformat::DecodeInteger;
using patchformat::kHeaderSize;

// Far enough inside int64_t that adding any 32-bit length or seek cannot
// overflow; a position this far out reads nothing from the old image anyway.
constexpr int64_t kOldPositionLimit = int64_t(1) << 62;

void ReportCorruptPatch(Diagnostic& diagnostic) { diagnostic.Error("Corrupt patch\n"); }

struct PatchHeader {
  int32_t controlLength;
  int32_t diffLength;
  int32_t newSize;
};

bool ReadHeader(const char* patchPath, PatchHeader& header, Diagnostic& diagnostic) {
  FileOwner file(fopen(patchPath, "rb"));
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
  if (memcmp(bytes, patchformat::kMagic, sizeof patchformat::kMagic) != 0 ||
      !DecodeInteger(bytes + patchformat::kControlLengthOffset, header.controlLength) ||
      !DecodeInteger(bytes + patchformat::kDiffLengthOffset, header.diffLength) ||
      !DecodeInteger(bytes + patchformat::kNewSizeOffset, header.newSize) || header.controlLength < 0 ||
      header.diffLength < 0 || header.newSize < 0) {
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
  // In 64 bits: two lengths near 2 GiB must still give the true offset, which
  // then simply lies past the end of the file.
  const int64_t diffStart = int64_t(kHeaderSize) + header.controlLength;
  const int64_t extraStart = diffStart + header.diffLength;
  return blocks[kControl].Open(patchPath, kHeaderSize, diagnostic) &&
         blocks[kDiff].Open(patchPath, diffStart, diagnostic) &&
         blocks[kExtra].Open(patchPath, extraStart, diagnostic);
}

bool ReadOldImage(const char* oldPath, HeapBuffer& image, int32_t& size, Diagnostic& diagnostic) {
  DescriptorOwner fd(patchio::OpenForReading(oldPath));
  if (fd.Get() == -1) {
    diagnostic.SystemError("%s", oldPath);
    return false;
  }
  size = patchio::Seek(fd.Get(), 0, SEEK_END);
  // One spare byte so that an empty file still gets a real allocation.
  if (size == -1 || !image.Allocate(size_t(size) + 1) || patchio::Seek(fd.Get(), 0, SEEK_SET) != 0) {
    diagnostic.SystemError("%s", oldPath);
    return false;
  }
  int32_t done = 0;
  while (done < size) {
    const int got = patchio::Read(fd.Get(), image.Get() + done, uint32_t(size - done));
    if (got <= 0) {
      diagnostic.SystemError("%s", oldPath);
      return false;
    }
    done += got;
  }
  if (patchio::Close(fd.Release()) == -1) {
    diagnostic.SystemError("%s", oldPath);
    return false;
  }
  return true;
}

struct Triple {
  int32_t diffLength, extraLength, seek;
};

// One request for the whole triple rather than one per field: every request
// into libbzip2 has a fixed cost, and a patch with many short matches asks for
// a triple every thousand bytes or so. Either way the stream must hold all 24
// bytes, or the patch is corrupt.
bool ReadTriple(BlockReader& control, Triple& triple) {
  unsigned char bytes[patchformat::kTripleSize];
  return control.Read(bytes, sizeof bytes) && DecodeInteger(bytes, triple.diffLength) &&
         DecodeInteger(bytes + patchformat::kIntegerSize, triple.extraLength) &&
         DecodeInteger(bytes + 2 * patchformat::kIntegerSize, triple.seek);
}

int64_t MoveOldPosition(int64_t position, int64_t distance) {
  const int64_t moved = position + distance;
  if (moved > kOldPositionLimit) return kOldPositionLimit;
  if (moved < -kOldPositionLimit) return -kOldPositionLimit;
  return moved;
}

// Adds old bytes onto the diff bytes already in place, for the part of
// [oldPosition, oldPosition + length) that lies inside the old image; bytes
// facing positions outside it keep their diff value.
void AddOldBytes(unsigned char* target, int64_t oldPosition, int32_t length,
                 const unsigned char* old, int32_t oldSize) {
  const int64_t first = oldPosition > 0 ? oldPosition : 0;
  const int64_t end = oldPosition + length < oldSize ? oldPosition + length : oldSize;
  if (first >= end) return;
  unsigned char* out = target + (first - oldPosition);
  const unsigned char* in = old + first;
  const size_t count = size_t(end - first);
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
  }
#else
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
#endif
  for (; i < count; ++i) out[i] = static_cast<unsigned char>(out[i] + in[i]);
}

struct OldImage {
  const unsigned char* bytes;
  int32_t size;
};

// Long reads are cut at these offsets of the image into steps, each step's
// pages mapped just before libbzip2 fills them (patchio::PrepareDestination)
// and, for diff bytes, the old bytes added right after, while the step is
// still in cache: a step of the L2 cache's order keeps the freshly cleared
// lines there for the decoder's writes and the decoded ones for the adding.
// Steps only cut the request: the stream hands over the same bytes in the same
// order, and a short or damaged stream still fails on the same triple.
constexpr int32_t kStep = 256 * 1024;

// With `old`, adds to each byte read the old byte facing it, the first one at
// `oldPosition`.
bool ReadIntoImage(BlockReader& reader, unsigned char* image, int32_t position, int32_t length,
                   const OldImage* old, int64_t oldPosition) {
  while (length > 0) {
    const int32_t toBoundary = kStep - position % kStep;
    const int32_t count = length < toBoundary ? length : toBoundary;
    patchio::PrepareDestination(image + position, uint32_t(count));
    if (!reader.Read(image + position, count)) return false;
    if (old != nullptr) AddOldBytes(image + position, oldPosition, count, old->bytes, old->size);
    position += count;
    oldPosition += count;
    length -= count;
  }
  return true;
}

bool RebuildNewImage(PatchBlocks& blocks, const unsigned char* old, int32_t oldSize,
                     unsigned char* image, int32_t newSize, Diagnostic& diagnostic) {
  const OldImage oldImage = {old, oldSize};
  int64_t oldPosition = 0;
  int32_t newPosition = 0;
  while (newPosition < newSize) {
    Triple triple;
    if (!ReadTriple(blocks[kControl], triple)) {
      ReportCorruptPatch(diagnostic);
      return false;
    }
    const int32_t diffLength = triple.diffLength, extraLength = triple.extraLength;
    if (diffLength < 0 || diffLength > newSize - newPosition ||
        !ReadIntoImage(blocks[kDiff], image, newPosition, diffLength, &oldImage, oldPosition)) {
      ReportCorruptPatch(diagnostic);
      return false;
    }
    newPosition += diffLength;
    oldPosition = MoveOldPosition(oldPosition, diffLength);
    if (extraLength < 0 || extraLength > newSize - newPosition ||
        !ReadIntoImage(blocks[kExtra], image, newPosition, extraLength, nullptr, 0)) {
      ReportCorruptPatch(diagnostic);
      return false;
    }
    newPosition += extraLength;
    oldPosition = MoveOldPosition(oldPosition, triple.seek);
  }
  return true;
}

bool WriteNewImage(const char* newPath, const unsigned char* image, int32_t size, Diagnostic& diagnostic) {
  DescriptorOwner fd(patchio::OpenForWriting(newPath));
  if (fd.Get() == -1 || patchio::Write(fd.Get(), image, uint32_t(size)) != size) {
    diagnostic.SystemError("%s", newPath);
    return false;
  }
  if (patchio::Close(fd.Release()) == -1) {
    diagnostic.SystemError("%s", newPath);
    return false;
  }
  return true;
}

}  // namespace

bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnosticText) {
  if (diagnosticText != nullptr) diagnosticText->clear();
  Diagnostic diagnostic(diagnosticText);
  PatchHeader header;
  if (!ReadHeader(patchPath, header, diagnostic)) return false;

  // Declared before the readers so that, on any early return, the readers
  // are released first and the buffers last, new image before old.
  HeapBuffer oldImage;
  HeapBuffer newImage;
  PatchBlocks blocks;
  if (!OpenBlocks(patchPath, header, blocks, diagnostic)) return false;

  int32_t oldSize = 0;
  if (!ReadOldImage(oldPath, oldImage, oldSize, diagnostic)) return false;

  if (!newImage.Allocate(size_t(header.newSize) + 1)) {
    diagnostic.SystemError();
    return false;
  }
  if (!RebuildNewImage(blocks, oldImage.Get(), oldSize, newImage.Get(), header.newSize, diagnostic)) {
    return false;
  }
  if (!blocks.Close(patchPath, &diagnostic)) return false;
  return WriteNewImage(newPath, newImage.Get(), header.newSize, diagnostic);
}
