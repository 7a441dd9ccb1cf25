#include "patch/PatchBlocks.h"

#include <cinttypes>

#include "patch/Diagnostic.h"
#include "patch/PatchIo.h"

bool BlockReader::Open(const char* patchPath, int64_t offset, Diagnostic& diagnostic) {
  file_.Reset(fopen(patchPath, "rb"));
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
  int status = BZ_OK;
  stream_ = BZ2_bzReadOpen(&status, file_.Get(), 0, 0, nullptr, 0);
  if (stream_ == nullptr) {
    diagnostic.Error("BZ2_bzReadOpen, bz2err = %d", status);
    return false;
  }
  lastStatus_ = BZ_OK;
  return true;
}

bool BlockReader::Read(void* destination, int32_t length) {
  if (length == 0) return true;
  // libbzip2 refuses further reads once a stream has ended or failed; a
  // request for more after that point is simply a block that is too short.
  if (lastStatus_ != BZ_OK) return false;
  const int got = BZ2_bzRead(&lastStatus_, stream_, destination, length);
  return got == length && (lastStatus_ == BZ_OK || lastStatus_ == BZ_STREAM_END);
}

void BlockReader::CloseStream() {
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

bool PatchBlocks::Close(const char* patchPath, Diagnostic* diagnostic) {
  for (BlockReader& reader : readers_) reader.CloseStream();
  bool closed = true;
  for (BlockReader& reader : readers_) {
    if (!reader.CloseFile(patchPath, diagnostic)) closed = false;
  }
  return closed;
}
