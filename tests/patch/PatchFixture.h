#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/Format.h"

// Builds patch files for the engine's tests from chosen triples and block
// contents, in either format (BSDIFF40's bzip2 streams, TARNZ1's zstd frames),
// with ways to damage each part.
namespace fixture {

using Bytes = std::vector<unsigned char>;

Bytes Text(const std::string& text);
// The 8-byte form of a patch integer.
Bytes Field(int64_t value);

enum class Part { kControl = 0, kDiff = 1, kExtra = 2 };
enum class Format { kBsdiff40, kZstd };
const char* FormatName(Format format);

// One zstd frame holding `bytes`, its content size in its header, as the
// maker writes the zstd format's blocks (level 19, a window of at most 8 MiB).
Bytes ZstdFrame(const Bytes& bytes);
// Content that is zero but for a few bytes: the files past 2 and 4 GiB.
struct Sparse {
  int64_t size = 0;
  std::map<int64_t, unsigned char> bytes;  // the bytes that are not zero
};

// One zstd frame holding `content`, built block by block without a coder:
// each 128 KiB stretch of zeros one run-length block of four bytes, each
// stretch with a byte that is not zero stored as it is. A frame for 5 GiB is
// 160 KiB and made at once.
Bytes ZstdSparseFrame(const Sparse& content);

enum class HeaderField { kControlLength = 0, kDiffLength = 1, kNewSize = 2 };

class PatchBuilder {
 public:
  explicit PatchBuilder(Format format = Format::kBsdiff40);
  PatchBuilder& Triple(int64_t diffLength, int64_t extraLength, int64_t oldSeek);
  // Raw bytes appended to the control block before compression.
  PatchBuilder& Control(const Bytes& raw);
  PatchBuilder& Diff(const Bytes& bytes);
  PatchBuilder& Extra(const Bytes& bytes);
  // Defaults to the diff and extra bytes given.
  PatchBuilder& NewSize(int64_t size);

  PatchBuilder& Magic(const std::string& eightBytes);
  PatchBuilder& RawHeaderField(HeaderField field, const Bytes& eightBytes);
  // Puts these bytes in place of a compressed block.
  PatchBuilder& ReplaceBlock(Part part, const Bytes& bytes);
  // Drops the last `count` bytes of a compressed block (the header follows).
  PatchBuilder& CutBlock(Part part, size_t count);
  // Writes only the header and the first `count` blocks.
  PatchBuilder& KeepBlocks(size_t count);

  Bytes Build() const;

 private:
  Bytes blocks_[3];
  bool newSizeSet_ = false;
  int64_t newSize_ = 0;
  Format format_;
  std::string magic_;
  bool rawFieldSet_[3] = {false, false, false};
  Bytes rawFields_[3];
  bool replaced_[3] = {false, false, false};
  Bytes replacements_[3];
  size_t cut_[3] = {0, 0, 0};
  size_t keep_ = 3;
};

}  // namespace fixture
