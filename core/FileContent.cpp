#include "core/FileContent.h"

#include <zstd.h>

#include <memory>
#include <new>

#include "core/CheckedOutput.h"
#include "core/Crc32.h"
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
                     WrittenContent& written, CopyFailure& failure) {
  const std::unique_ptr<InputFile> in = files.OpenForReading(source, failure.error);
  if (!in) {
    failure.side = CopyFailure::Source;
    return false;
  }
  return CopyFileContent(files, *in, destination, written, failure);
}

bool CopyFileContent(FileSystem& files, InputFile& in, const std::string& destination,
                     WrittenContent& written, CopyFailure& failure) {
  const std::unique_ptr<OutputFile> file = files.Create(destination, failure.error);
  if (!file) {
    failure.side = CopyFailure::Destination;
    return false;
  }
  CheckedOutput checked(*file);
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
      written = {checked.Crc(), checked.Size()};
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

}  // namespace

bool CopyDecodedContent(FileSystem& files, InputFile& in, const std::string& destination,
                        Sha256Digest& digest, WrittenContent& written, CopyFailure& failure) {
  const std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
  const std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[kChecksumPiece]);
  const std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[kCopyPiece]);
  if (!decoder || !input || !output ||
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
  OutputFile* out = &checked;
  Sha256 hash;
  // 0 once a frame has ended where the input stands; an empty source is no
  // frame at all.
  size_t pending = 1;
  for (;;) {
    uint32_t got = 0;
    if (!in.Read(input.get(), kChecksumPiece, got, failure.error)) {
      failure.side = CopyFailure::Source;
      return false;
    }
    if (got == 0) break;
    ZSTD_inBuffer from = {input.get(), got, 0};
    while (from.pos < from.size) {
      ZSTD_outBuffer to = {output.get(), kCopyPiece, 0};
      pending = ZSTD_decompressStream(decoder.get(), &to, &from);
      if (ZSTD_isError(pending)) return SourceFailure(failure, "the shipped file is damaged");
      if (to.pos == 0) continue;
      hash.Update(output.get(), to.pos);
      if (!out->Write(output.get(), uint32_t(to.pos), failure.error)) {
        failure.side = CopyFailure::Destination;
        return false;
      }
    }
  }
  // The input is all taken; what the decoder still holds comes out now.
  for (;;) {
    ZSTD_inBuffer from = {input.get(), 0, 0};
    ZSTD_outBuffer to = {output.get(), kCopyPiece, 0};
    if (pending == 0) break;
    pending = ZSTD_decompressStream(decoder.get(), &to, &from);
    if (ZSTD_isError(pending)) return SourceFailure(failure, "the shipped file is damaged");
    if (to.pos == 0) {
      if (pending != 0) return SourceFailure(failure, "the shipped file is cut short");
      break;
    }
    hash.Update(output.get(), to.pos);
    if (!out->Write(output.get(), uint32_t(to.pos), failure.error)) {
      failure.side = CopyFailure::Destination;
      return false;
    }
  }
  digest = hash.Finish();
  written = {checked.Crc(), checked.Size()};
  return true;
}
