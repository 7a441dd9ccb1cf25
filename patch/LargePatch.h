#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/ByteSource.h"
#include "patch/LargeDiff.h"
#include "patch/PatchWriter.h"

// A whole patch, in either format, made by the two-stage maker
// (patch/LargeDiff.h) as one stream: the triples coded in memory, the diff
// and extra blocks coded on threads of their own as the regions come, into
// two files set aside (they can be as large as the new file), and the patch
// then written as header, control, diff and extra. Memory: the matching's
// budget, the old file's anchor index (about 1/16 of its size) and
// LargePatchCoderMemory.
namespace patchwriter {

// A block set aside: written once, then read back from its start.
class Spill : public ByteSink {
 public:
  virtual bool Rewind() = 0;
  // Exactly `size` bytes, the next ones.
  virtual bool Read(void* to, size_t size) = 0;
};

enum class LargePatchResult { kDone, kNoMemory, kReadFailed, kCoderFailed, kWriteFailed };

// What the two blocks' coders hold at most, their queued pieces included.
uint64_t LargePatchCoderMemory(PatchFormat format, int level);

// `patchBytes`: what was written to `patch`. The progress of `options`
// counts the matched bytes and the bytes handed to the coders.
LargePatchResult WriteLargePatch(ByteSource& oldFile, ByteSource& newFile, PatchFormat format,
                                 int level, const LargeDiffOptions& options, Spill& diffSpill,
                                 Spill& extraSpill, ByteSink& patch, uint64_t& patchBytes);

}  // namespace patchwriter
