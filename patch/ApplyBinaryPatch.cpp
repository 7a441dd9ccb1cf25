/*
 * Rebuilds a new file from an old file and a patch, wholly in memory. The 32-byte header gives the
 * lengths that locate three streams in the patch: control, diff and extra. Control values then say
 * how many diff bytes to add onto old bytes, how many extra bytes to copy as they are, and how far
 * to move in the old image. The new path is opened only after the whole image is rebuilt and the
 * streams are closed, so an earlier failure leaves it alone. Failures are reported where they are
 * found, and the entry point returns 1 for them and 0 for success.
 */
#include "patch/ApplyBinaryPatch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "patch/Owners.h"
#include "patch/PatchBlocks.h"
#include "patch/PatchInteger.h"
#include "patch/PatchIo.h"
#include "patch/Report.h"

namespace {

constexpr int kHeaderSize = 32;
constexpr char kMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

// Far enough inside int64_t that adding any 32-bit length or seek cannot
// overflow; a position this far out reads nothing from the old image anyway.
constexpr int64_t kOldPositionLimit = int64_t(1) << 62;

void ReportCorruptPatch() { ReportError("Corrupt patch\n"); }

struct PatchHeader {
  int32_t controlLength;
  int32_t diffLength;
  int32_t newSize;
};

bool ReadHeader(const char* patchPath, PatchHeader& header) {
  FileOwner file(fopen(patchPath, "rb"));
  if (file.Get() == nullptr) {
    ReportSystemError("fopen(%s)", patchPath);
    return false;
  }
  unsigned char bytes[kHeaderSize];
  if (fread(bytes, 1, kHeaderSize, file.Get()) != size_t(kHeaderSize)) {
    // A file shorter than the header is a corrupt patch; a short read without end of file is a
    // system error.
    if (feof(file.Get())) {
      ReportCorruptPatch();
    } else {
      ReportSystemError("fread(%s)", patchPath);
    }
    return false;
  }
  // Refusing negative values here lets the later code use them as offsets and allocation sizes
  // unchecked.
  if (memcmp(bytes, kMagic, sizeof kMagic) != 0 ||
      !DecodePatchInteger(bytes + 8, header.controlLength) ||
      !DecodePatchInteger(bytes + 16, header.diffLength) ||
      !DecodePatchInteger(bytes + 24, header.newSize) || header.controlLength < 0 ||
      header.diffLength < 0 || header.newSize < 0) {
    ReportCorruptPatch();
    return false;
  }
  // Release gives up ownership first, so the file is not closed a second time when the owner goes
  // out of scope.
  if (fclose(file.Release()) != 0) {
    ReportSystemError("fclose(%s)", patchPath);
    return false;
  }
  return true;
}

bool OpenBlocks(const char* patchPath, const PatchHeader& header, PatchBlocks& blocks) {
  // In 64 bits: two lengths near 2 GiB must still give the true offset, which
  // then simply lies past the end of the file.
  const int64_t diffStart = int64_t(kHeaderSize) + header.controlLength;
  // With a control length of 100 and a diff length of 50, diff starts at 132 and extra at 182.
  const int64_t extraStart = diffStart + header.diffLength;
  return blocks[kControl].Open(patchPath, kHeaderSize) &&
         blocks[kDiff].Open(patchPath, diffStart) && blocks[kExtra].Open(patchPath, extraStart);
}

bool ReadOldImage(const char* oldPath, HeapBuffer& image, int32_t& size) {
  DescriptorOwner fd(patchio::OpenForReading(oldPath));
  if (fd.Get() == -1) {
    ReportSystemError("%s", oldPath);
    return false;
  }
  size = patchio::Seek(fd.Get(), 0, SEEK_END);
  // One spare byte so that an empty file still gets a real allocation.
  if (size == -1 || !image.Allocate(size_t(size) + 1) || patchio::Seek(fd.Get(), 0, SEEK_SET) != 0) {
    ReportSystemError("%s", oldPath);
    return false;
  }
  int32_t done = 0;
  // A read may deliver less than asked, so it repeats until the size found by seeking is reached;
  // an end of file before that counts as an error.
  while (done < size) {
    const int got = patchio::Read(fd.Get(), image.Get() + done, uint32_t(size - done));
    if (got <= 0) {
      ReportSystemError("%s", oldPath);
      return false;
    }
    done += got;
  }
  if (patchio::Close(fd.Release()) == -1) {
    ReportSystemError("%s", oldPath);
    return false;
  }
  return true;
}

bool ReadControlValue(BlockReader& control, int32_t& value) {
  unsigned char bytes[8];
  return control.Read(bytes, sizeof bytes) && DecodePatchInteger(bytes, value);
}

// The position stays within the limit on both sides and the distances passed in are 32-bit values,
// so the sum is formed before clamping without overflow.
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
  // For position -3, length 6 and an old size of 7, first is 0 and end is 3: old[0..2] are added
  // to target[3..5], and target[0..2] stay as they are.
  const int64_t first = oldPosition > 0 ? oldPosition : 0;
  const int64_t end = oldPosition + length < oldSize ? oldPosition + length : oldSize;
  if (first >= end) return;
  unsigned char* out = target + (first - oldPosition);
  const unsigned char* in = old + first;
  const int64_t count = end - first;
  // The sum wraps modulo 256: 250 plus 10 gives 4.
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(out[i] + in[i]);
}

bool RebuildNewImage(PatchBlocks& blocks, const unsigned char* old, int32_t oldSize,
                     unsigned char* image, int32_t newSize) {
  int64_t oldPosition = 0;
  int32_t newPosition = 0;
  // A new size of 0 reads no control values at all.
  while (newPosition < newSize) {
    int32_t diffLength, extraLength, seek;
    if (!ReadControlValue(blocks[kControl], diffLength) ||
        !ReadControlValue(blocks[kControl], extraLength) ||
        !ReadControlValue(blocks[kControl], seek)) {
      ReportCorruptPatch();
      return false;
    }
    // Comparing with the space left avoids the overflow that newPosition + diffLength could cause,
    // and doing it before the read keeps the write inside the image.
    if (diffLength < 0 || diffLength > newSize - newPosition ||
        !blocks[kDiff].Read(image + newPosition, diffLength)) {
      ReportCorruptPatch();
      return false;
    }
    AddOldBytes(image + newPosition, oldPosition, diffLength, old, oldSize);
    newPosition += diffLength;
    oldPosition = MoveOldPosition(oldPosition, diffLength);
    if (extraLength < 0 || extraLength > newSize - newPosition ||
        !blocks[kExtra].Read(image + newPosition, extraLength)) {
      ReportCorruptPatch();
      return false;
    }
    newPosition += extraLength;
    // Extra bytes do not move the old position, so the seek counts from the end of the diff run:
    // from 0, a diff of 6 and a seek of 5 lead to 11.
    oldPosition = MoveOldPosition(oldPosition, seek);
  }
  return true;
}

bool WriteNewImage(const char* newPath, const unsigned char* image, int32_t size) {
  DescriptorOwner fd(patchio::OpenForWriting(newPath));
  if (fd.Get() == -1 || patchio::Write(fd.Get(), image, uint32_t(size)) != size) {
    ReportSystemError("%s", newPath);
    return false;
  }
  if (patchio::Close(fd.Release()) == -1) {
    ReportSystemError("%s", newPath);
    return false;
  }
  return true;
}

}  // namespace

int ApplyBinaryPatch(int argumentCount, const char* const* arguments) {
  if (argumentCount != 4) {
    ReportError("usage: %s oldfile newfile patchfile\n", arguments[0]);
    return 1;
  }
  const char* oldPath = arguments[1];
  const char* newPath = arguments[2];
  const char* patchPath = arguments[3];

  PatchHeader header;
  if (!ReadHeader(patchPath, header)) return 1;

  // Declared before the readers so that, on any early return, the readers
  // are released first and the buffers last, new image before old.
  HeapBuffer oldImage;
  HeapBuffer newImage;
  PatchBlocks blocks;
  if (!OpenBlocks(patchPath, header, blocks)) return 1;

  int32_t oldSize = 0;
  if (!ReadOldImage(oldPath, oldImage, oldSize)) return 1;

  // The spare byte keeps the request above zero for an empty new file.
  if (!newImage.Allocate(size_t(header.newSize) + 1)) {
    ReportSystemError();
    return 1;
  }
  if (!RebuildNewImage(blocks, oldImage.Get(), oldSize, newImage.Get(), header.newSize)) return 1;
  if (!blocks.Close(patchPath)) return 1;
  if (!WriteNewImage(newPath, newImage.Get(), header.newSize)) return 1;
  return 0;
}
