#include "patch/PatchBlocks.h"

#include <cinttypes>
#include <new>

#include "patch/BlockDecoder.h"
#include "patch/Diagnostic.h"
#include "patch/PatchIo.h"

namespace blockdecoder {
void StreamDecoderDeleter::operator()(StreamDecoder* decoder) const { delete decoder; }
void BlockPoolDeleter::operator()(BlockPool* pool) const { delete pool; }
}  // namespace blockdecoder

bool BlockReader::Open(const char* patchPath, int64_t offset, int64_t length, bool zstd,
                       Diagnostic& diagnostic) {
  decoder_.reset();
  zstd_.reset();
  file_.Reset(patchio::OpenStream(patchPath));
  if (file_.Get() == nullptr) {
    diagnostic.SystemError("fopen(%s)", patchPath);
    return false;
  }
  // libbzip2 takes 5000 bytes per fread; a buffer of many times that makes
  // one system call serve a dozen of them (a setvbuf failure only leaves the
  // default buffer).
  setvbuf(file_.Get(), nullptr, _IOFBF, 64 * 1024);
  if (patchio::SeekStream(file_.Get(), offset) != 0) {
    diagnostic.SystemError("fseeko(%s, %" PRId64 ")", patchPath, offset);
    return false;
  }
  if (zstd) {
    zstd_.reset(new (std::nothrow) ZstdStream);
    if (!zstd_) {
      diagnostic.SystemError();
      return false;
    }
    return zstd_->Open(file_.Get(), length, diagnostic);
  }
  int status = BZ_OK;
  stream_ = BZ2_bzReadOpen(&status, file_.Get(), 0, 0, nullptr, 0);
  if (stream_ == nullptr) {
    diagnostic.Error("BZ2_bzReadOpen, bz2err = %d", status);
    return false;
  }
  lastStatus_ = BZ_OK;
  offset_ = offset;
  handedOver_ = 0;
  // libbzip2 has read nothing yet: the decoder's thread has the file until
  // the sequential decoder takes over. Without a thread the stream is simply
  // read sequentially.
  const blockdecoder::Decoding decoding = blockdecoder::CurrentDecoding();
  bool threaded = decoding == blockdecoder::Decoding::kThreaded;
  if (decoding == blockdecoder::Decoding::kBySize) {
    threaded = !blockdecoder::StreamIsShort(file_.Get(), length);
    // A stream of unknown length was read to be judged: back to its start,
    // as if nothing had been read.
    if (length < 0) {
      clearerr(file_.Get());
      if (patchio::SeekStream(file_.Get(), offset) != 0) {
        diagnostic.SystemError("fseeko(%s, %" PRId64 ")", patchPath, offset);
        return false;
      }
    }
  }
  if (threaded) {
    decoder_.reset(new (std::nothrow) blockdecoder::StreamDecoder(file_.Get(), pool_));
    if (decoder_ && !decoder_->Start()) decoder_.reset();
  }
  return true;
}

bool BlockReader::Read(void* destination, int32_t length) {
  if (length == 0) return true;
  if (zstd_) return zstd_->Read(destination, length);
  if (decoder_) {
    switch (decoder_->Read(static_cast<unsigned char*>(destination), length)) {
      case blockdecoder::StreamDecoder::ReadResult::kDone:
        handedOver_ += length;
        return true;
      case blockdecoder::StreamDecoder::ReadResult::kShort:
        return false;
      case blockdecoder::StreamDecoder::ReadResult::kUndecided:
        break;
    }
    return FallBack(destination, length);
  }
  return ReadSequentially(destination, length);
}

bool BlockReader::FallBack(void* destination, int32_t length) {
  decoder_.reset();
  // A read error the decoder's thread met stays on the handle otherwise, and
  // libbzip2 would report it before reading anything.
  clearerr(file_.Get());
  if (patchio::SeekStream(file_.Get(), offset_) != 0) {
    lastStatus_ = BZ_IO_ERROR;
    return false;
  }
  // In steps that all end inside what the decoder had already checked, so
  // none of them fails where the reads they stand for did not.
  constexpr int32_t kStep = 64 * 1024;
  std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[kStep]);
  if (!scratch) {
    lastStatus_ = BZ_MEM_ERROR;
    return false;
  }
  for (int64_t left = handedOver_; left > 0;) {
    const int32_t count = left < kStep ? int32_t(left) : kStep;
    if (!ReadSequentially(scratch.get(), count)) return false;
    left -= count;
  }
  return ReadSequentially(destination, length);
}

bool BlockReader::ReadSequentially(void* destination, int32_t length) {
  // libbzip2 refuses further reads once a stream has ended or failed; a
  // request for more after that point is simply a block that is too short.
  if (lastStatus_ != BZ_OK) return false;
  const int got = BZ2_bzRead(&lastStatus_, stream_, destination, length);
  return got == length && (lastStatus_ == BZ_OK || lastStatus_ == BZ_STREAM_END);
}

void BlockReader::CloseStream() {
  decoder_.reset();
  zstd_.reset();
  if (stream_ == nullptr) return;
  int status;
  BZ2_bzReadClose(&status, stream_);
  stream_ = nullptr;
}

bool BlockReader::CloseFile(const char* patchPath, Diagnostic* diagnostic) {
  FILE* file = file_.Release();
  if (file == nullptr || fclose(file) == 0) return true;
  if (diagnostic != nullptr) diagnostic->SystemError("fclose(%s)", patchPath);
  return false;
}

PatchBlocks::PatchBlocks() : pool_(new (std::nothrow) blockdecoder::BlockPool) {
  for (BlockReader& reader : readers_) reader.pool_ = pool_.get();
}

bool PatchBlocks::Close(const char* patchPath, Diagnostic* diagnostic) {
  for (BlockReader& reader : readers_) reader.CloseStream();
  bool closed = true;
  for (BlockReader& reader : readers_) {
    if (!reader.CloseFile(patchPath, diagnostic)) closed = false;
  }
  return closed;
}
