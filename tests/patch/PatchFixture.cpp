/*
 * Builds patch files in memory and hand-made zstd frames for tests. The PatchBuilder setters only
 * store or append, so they can be called in any order except that appended control, diff and extra
 * bytes keep their call order. Build then does all the work: it compresses the three blocks, takes
 * their lengths for the header, and joins magic, header and blocks. Replaced blocks and raw header
 * fields win over the computed ones.
 */
#include "tests/patch/PatchFixture.h"

#include <algorithm>
#include <stdexcept>

#include <zstd.h>

#include "patch/Format.h"
#include "patch/PatchWriter.h"

namespace fixture {

const char* FormatName(Format format) { return format == Format::kZstd ? "Zstd" : "Bsdiff40"; }

Bytes ZstdSparseFrame(const Sparse& content) {
  constexpr int64_t kBlock = 128 << 10;
  // Magic; a descriptor with an 8-byte content size and a window byte; an
  // 8 MiB window (2^(10 + 13)).
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 13 << 3};
  // A patch integer's 8 bytes also serve as the frame's content size, the descriptor having
  // announced 8.
  const Bytes size = Field(content.size);
  frame.insert(frame.end(), size.begin(), size.end());
  // A block header is three bytes, low byte first: bit 0 marks the last block, bits 1 and 2 hold
  // the type, the size starts at bit 3. A final run of 131072 gives 1 + 2 + 1048576 = 0x100003,
  // stored as 03 00 10.
  const auto header = [&frame](bool last, int type, int64_t size) {
    const uint32_t value = uint32_t(last) | uint32_t(type) << 1 | uint32_t(size) << 3;
    frame.insert(frame.end(), {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)});
  };
  // The loop does not run for empty content, yet a frame must end with a block marked last, so an
  // empty stored one is written.
  if (content.size == 0) header(true, 0, 0);
  for (int64_t start = 0; start < content.size; start += kBlock) {
    const int64_t length = std::min(kBlock, content.size - start);
    // For 300000 bytes the blocks are 131072, 131072 and 37856 long, and just the third is last.
    const bool last = start + length == content.size;
    // The map is sorted, so the first mark at or after start tells whether this block has one.
    auto mark = content.bytes.lower_bound(start);
    if (mark == content.bytes.end() || mark->first >= start + length) {
      // Type 1 repeats a single byte: the header carries the length after decoding, and one byte
      // follows.
      header(last, 1, length);
      frame.push_back(0);
      continue;
    }
    header(last, 0, length);
    const size_t at = frame.size();
    frame.resize(at + size_t(length), 0);
    for (; mark != content.bytes.end() && mark->first < start + length; ++mark) {
      frame[at + size_t(mark->first - start)] = mark->second;
    }
  }
  return frame;
}

Bytes ZstdFrame(const Bytes& bytes) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // The bound is the worst case for this input, so the output always fits; the frame shrinks to
  // its real size below.
  Bytes frame(ZSTD_compressBound(bytes.size()));
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, patchformat::kZstdMaxWindowLog);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  // Never a null source, even for nothing: the compressor offsets it.
  const unsigned char nothing = 0;
  const size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes.empty() ? &nothing : bytes.data(),
                                     bytes.size());
  ZSTD_freeCCtx(context);
  // The result is either a size or an error code in the same type, so it must be tested before
  // resize uses it.
  if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
  frame.resize(size);
  return frame;
}

PatchBuilder::PatchBuilder(Format format)
    : format_(format),
      magic_(format == Format::kZstd ? std::string(patchformat::kZstdMagic, sizeof patchformat::kZstdMagic)
                                     : std::string(patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic)) {}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Field(int64_t value) {
  Bytes bytes(patchformat::kIntegerSize);
  patchformat::EncodeInteger(value, bytes.data());
  return bytes;
}

PatchBuilder& PatchBuilder::Triple(int64_t diffLength, int64_t extraLength, int64_t oldSeek) {
  // Passing through Control keeps triples and raw control bytes in one stream, in call order.
  for (int64_t value : {diffLength, extraLength, oldSeek}) Control(Field(value));
  return *this;
}

PatchBuilder& PatchBuilder::Control(const Bytes& raw) {
  blocks_[0].insert(blocks_[0].end(), raw.begin(), raw.end());
  return *this;
}

PatchBuilder& PatchBuilder::Diff(const Bytes& bytes) {
  blocks_[1].insert(blocks_[1].end(), bytes.begin(), bytes.end());
  return *this;
}

PatchBuilder& PatchBuilder::Extra(const Bytes& bytes) {
  blocks_[2].insert(blocks_[2].end(), bytes.begin(), bytes.end());
  return *this;
}

PatchBuilder& PatchBuilder::NewSize(int64_t size) {
  // A flag of its own lets a test ask for any size, zero and negative ones included.
  newSizeSet_ = true;
  newSize_ = size;
  return *this;
}

PatchBuilder& PatchBuilder::Magic(const std::string& eightBytes) {
  // Changes the header's bytes alone; format_ still chooses the compression.
  magic_ = eightBytes;
  return *this;
}

PatchBuilder& PatchBuilder::RawHeaderField(HeaderField field, const Bytes& eightBytes) {
  rawFieldSet_[int(field)] = true;
  rawFields_[int(field)] = eightBytes;
  return *this;
}

PatchBuilder& PatchBuilder::ReplaceBlock(Part part, const Bytes& bytes) {
  replaced_[int(part)] = true;
  replacements_[int(part)] = bytes;
  return *this;
}

PatchBuilder& PatchBuilder::CutBlock(Part part, size_t count) {
  // A second call for the same part replaces the count, it does not add to it.
  cut_[int(part)] = count;
  return *this;
}

PatchBuilder& PatchBuilder::KeepBlocks(size_t count) {
  keep_ = count;
  return *this;
}

Bytes PatchBuilder::Build() const {
  Bytes compressed[3];
  for (int i = 0; i < 3; ++i) {
    if (replaced_[i]) {
      compressed[i] = replacements_[i];
    } else if (format_ == Format::kZstd) {
      compressed[i] = ZstdFrame(blocks_[i]);
    } else if (!patchwriter::CompressBlock(blocks_[i].data(), blocks_[i].size(), 9, compressed[i])) {
      throw std::runtime_error("bzip2 compression failed");
    }
    // The min keeps the subtraction from wrapping: a cut longer than the block leaves it empty.
    // Replaced blocks are cut too.
    compressed[i].resize(compressed[i].size() - std::min(cut_[i], compressed[i].size()));
  }
  const int64_t newSize =
      newSizeSet_ ? newSize_ : int64_t(blocks_[1].size() + blocks_[2].size());
  // The extra block's length has no field. The lengths are taken after the cuts, and still count
  // blocks that KeepBlocks leaves out.
  const Bytes fields[3] = {Field(int64_t(compressed[0].size())),
                           Field(int64_t(compressed[1].size())), Field(newSize)};

  Bytes patch(magic_.begin(), magic_.end());
  for (int i = 0; i < 3; ++i) {
    const Bytes& field = rawFieldSet_[i] ? rawFields_[i] : fields[i];
    patch.insert(patch.end(), field.begin(), field.end());
  }
  for (size_t i = 0; i < keep_ && i < 3; ++i) {
    patch.insert(patch.end(), compressed[i].begin(), compressed[i].end());
  }
  return patch;
}

}  // namespace fixture
