#include "core/FileContent.h"

#include <zstd.h>

#include <memory>
#include <new>

#include "core/CheckedOutput.h"
#include "core/Crc32.h"
#include "patch/ApplyPatchWriter.h"
#include "patch/Format.h"

namespace {

// Each read costs a system call, which under Wine costs far more than on
// Windows: 256-byte pieces held a cached file to under 1 GB/s there, 64 KiB
// ones leave the time to the checksum itself (folded by carry-less multiplication: a cached file at about 6 GB/s).
constexpr uint32_t kChecksumPiece = 64 * 1024;
constexpr uint32_t kCopyPiece = 1 << 20;

}  // namespace

uint32_t FileCrc32(FileSystem& files, const std::string& path) {
  FileError error;
  const std::unique_ptr<InputFile> file = files.OpenForReading(path, error);
  if (!file) return 0;
  uint32_t crc = 0;
  unsigned char buffer[kChecksumPiece];
  uint32_t got = 0;
  // A failed read ends it like the end of the file.
  while (file->Read(buffer, sizeof buffer, got, error) && got > 0) crc = Crc32(crc, buffer, got);
  return crc;
}

bool FileSha256(FileSystem& files, const std::string& path, Sha256Digest& digest) {
  FileError error;
  const std::unique_ptr<InputFile> file = files.OpenForReading(path, error);
  if (!file) return false;
  Sha256 hash;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChecksumPiece]);
  if (!buffer) return false;
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer.get(), kChecksumPiece, got, error)) return false;
    if (got == 0) break;
    hash.Update(buffer.get(), got);
  }
  digest = hash.Finish();
  return true;
}

bool ReadWholeFile(FileSystem& files, const std::string& path, std::vector<char>& bytes) {
  bytes.clear();
  FileError error;
  const std::unique_ptr<InputFile> file = files.OpenForReading(path, error);
  if (!file) return false;
  char buffer[16384];
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer, sizeof buffer, got, error)) return false;
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool CopyFileContent(FileSystem& files, const std::string& source, const std::string& destination,
                     bool hashed, WrittenContent& written, CopyFailure& failure) {
  const std::unique_ptr<InputFile> in = files.OpenForReading(source, failure.error);
  if (!in) {
    failure.side = CopyFailure::Source;
    return false;
  }
  return CopyFileContent(files, *in, destination, hashed, written, failure);
}

bool CopyFileContent(FileSystem& files, InputFile& in, const std::string& destination, bool hashed,
                     WrittenContent& written, CopyFailure& failure) {
  const std::unique_ptr<OutputFile> file = files.Create(destination, failure.error);
  if (!file) {
    failure.side = CopyFailure::Destination;
    return false;
  }
  CheckedOutput checked(*file, hashed);
  OutputFile* out = &checked;
  // Most copies are small files, read whole in one small piece; one that
  // fills it goes on in large ones. A fresh large buffer costs its pages at
  // every copy: under Wine a read maps every page of its destination first,
  // about a millisecond for 1 MiB however few bytes the file holds.
  char small[kChecksumPiece];
  std::unique_ptr<char[]> large;
  char* buffer = small;
  uint32_t size = sizeof small;
  for (;;) {
    uint32_t got = 0;
    if (!in.Read(buffer, size, got, failure.error)) {
      failure.side = CopyFailure::Source;
      return false;
    }
    if (got == 0) {
      written = checked.Written();
      return true;
    }
    if (!out->Write(buffer, got, failure.error)) {
      failure.side = CopyFailure::Destination;
      return false;
    }
    if (buffer == small && got == sizeof small) {
      large.reset(new (std::nothrow) char[kCopyPiece]);
      if (!large) {
        failure.side = CopyFailure::Memory;
        return false;
      }
      buffer = large.get();
      size = kCopyPiece;
    }
  }
}

namespace {

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};

bool SourceFailure(CopyFailure& failure, const char* text) {
  failure.side = CopyFailure::Source;
  failure.error.text = text;
  return false;
}

// The decoded bytes of a source of zstd frames, a buffer's worth at a time.
class DecodedReader {
 public:
  DecodedReader(InputFile& in, ZSTD_DCtx* decoder, unsigned char* input)
      : in_(in), decoder_(decoder), input_(input) {}

  // Fills `size` bytes, fewer only where the content ends.
  bool Fill(unsigned char* out, size_t size, size_t& got, CopyFailure& failure) {
    ZSTD_outBuffer to = {out, size, 0};
    while (to.pos < to.size) {
      if (from_.pos == from_.size && !ended_) {
        uint32_t read = 0;
        if (!in_.Read(input_, kChecksumPiece, read, failure.error)) {
          failure.side = CopyFailure::Source;
          return false;
        }
        from_ = {input_, read, 0};
        ended_ = read == 0;
      }
      if (ended_ && pending_ == 0) break;
      const size_t before = to.pos;
      pending_ = ZSTD_decompressStream(decoder_, &to, &from_);
      if (ZSTD_isError(pending_)) return SourceFailure(failure, "the shipped file is damaged");
      // The input is all taken and the decoder gives nothing more: a frame
      // it still waits on was cut off.
      if (ended_ && to.pos == before) {
        if (pending_ != 0) return SourceFailure(failure, "the shipped file is cut short");
        break;
      }
    }
    got = to.pos;
    return true;
  }

 private:
  InputFile& in_;
  ZSTD_DCtx* decoder_;
  unsigned char* input_;
  ZSTD_inBuffer from_ = {nullptr, 0, 0};
  bool ended_ = false;
  // 0 once a frame has ended where the input stands; an empty source is no
  // frame at all.
  size_t pending_ = 1;
};

class HashSink : public PatchSink {
 public:
  bool Write(const void* data, uint32_t size, std::string&) override {
    hash.Update(data, size);
    return true;
  }
  Sha256 hash;
};

// Keeps the file system's whole error, which the box words by its kind.
class FileSink : public PatchSink {
 public:
  explicit FileSink(OutputFile& out) : out_(out) {}
  bool Write(const void* data, uint32_t size, std::string& text) override {
    if (out_.Write(data, size, error)) return true;
    text = error.text;
    return false;
  }
  FileError error;

 private:
  OutputFile& out_;
};

}  // namespace

bool CopyDecodedContent(FileSystem& files, InputFile& in, const std::string& destination,
                        WrittenContent& written, CopyFailure& failure) {
  const std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
  const std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[kChecksumPiece]);
  const std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[2 * kCopyPiece]);
  if (!decoder || !input || !buffers ||
      ZSTD_isError(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, patchformat::kZstdMaxWindowLog))) {
    failure.side = CopyFailure::Memory;
    return false;
  }
  const std::unique_ptr<OutputFile> file = files.Create(destination, failure.error);
  if (!file) {
    failure.side = CopyFailure::Destination;
    return false;
  }
  CheckedOutput checked(*file);
  FileSink fileSink(checked);
  HashSink hashSink;
  // Decoding, hashing and writing each take about as long as the others
  // (under Wine 2.4 GB took some 8 to 12 s one after another): the bytes
  // are decoded here into one buffer while the other is hashed on one
  // thread and written, its CRC-32 taken, on another. Both only read it.
  ApplyPatchWriter hasher(hashSink), writer(fileSink);
  const bool threaded = hasher.Start() && writer.Start();
  DecodedReader reader(in, decoder.get(), input.get());
  std::string text;
  // Waits for the buffer in flight, if any; false once the file refused it.
  auto settle = [&]() {
    if (!threaded) return true;
    const bool hashed = hasher.Wait(text);
    return writer.Wait(text) && hashed;
  };
  unsigned char* buffer = buffers.get();
  for (;;) {
    size_t got = 0;
    const bool decoded = reader.Fill(buffer, kCopyPiece, got, failure);
    if (!settle()) break;
    if (!decoded) return false;
    if (got == 0) {
      written = checked.Written();
      written.hashed = true;
      written.sha256 = hashSink.hash.Finish();
      return true;
    }
    if (threaded) {
      hasher.Submit(buffer, uint32_t(got));
      writer.Submit(buffer, uint32_t(got));
    } else if (!hashSink.Write(buffer, uint32_t(got), text) ||
               !fileSink.Write(buffer, uint32_t(got), text)) {
      break;
    }
    buffer = buffer == buffers.get() ? buffers.get() + kCopyPiece : buffers.get();
  }
  failure.side = CopyFailure::Destination;
  failure.error = fileSink.error;
  return false;
}
