// libFuzzer target for the patch engine: every input must end in success
// with a new file of the announced size and no diagnostic, or in failure with
// a diagnostic and the new path as it was; and the streams decoded on their
// threads, block by block, must give exactly what the sequential decoder
// gives: the same result, diagnostic and new file. A BSDIFF40 patch whose
// three bzip2 streams decode is also coded again in the zstd format, the same
// triples and bytes in zstd frames, which must give the same result,
// diagnostic and new file as well, its frames decoded on threads of their
// own and on the applier's thread alike. Anything else, or a sanitizer
// report, is a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <bzlib.h>
#include <zstd.h>

#include "fuzz/FuzzInput.h"
#include "patch/ApplyPatch.h"
#include "patch/BlockDecoder.h"
#include "patch/Format.h"

namespace {

std::string folder;
std::string oldPath, newPath, sequentialPath, patchPath, zstdNewPath, zstdPatchPath;
const char kMarker[] = "untouched";

void WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
    perror(path.c_str());
    abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[64];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  fclose(file);
  return text;
}

void RemoveFolder() {
  unlink(oldPath.c_str());
  unlink(newPath.c_str());
  unlink(sequentialPath.c_str());
  unlink(patchPath.c_str());
  unlink(zstdNewPath.c_str());
  unlink(zstdPatchPath.c_str());
  rmdir(folder.c_str());
}

// The BSDIFF40 patch's triples and bytes as a zstd-format patch; false when
// a block is no bzip2 stream that decodes (then the formats need not agree).
bool InZstdFormat(const uint8_t* patch, size_t size, std::string& out) {
  if (size < size_t(patchformat::kHeaderSize) ||
      memcmp(patch, patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic) != 0) {
    return false;
  }
  const int64_t lengths[2] = {patchformat::DecodeInteger(patch + patchformat::kControlLengthOffset),
                              patchformat::DecodeInteger(patch + patchformat::kDiffLengthOffset)};
  if (lengths[0] < 0 || lengths[1] < 0 || uint64_t(lengths[0]) > size || uint64_t(lengths[1]) > size ||
      size - patchformat::kHeaderSize < uint64_t(lengths[0]) + uint64_t(lengths[1])) {
    return false;
  }
  const size_t starts[4] = {size_t(patchformat::kHeaderSize), patchformat::kHeaderSize + size_t(lengths[0]),
                            patchformat::kHeaderSize + size_t(lengths[0]) + size_t(lengths[1]), size};
  std::string frames[3];
  for (int block = 0; block < 3; ++block) {
    std::vector<char> decoded(1 << 20);
    unsigned int decodedSize = unsigned(decoded.size());
    if (BZ2_bzBuffToBuffDecompress(decoded.data(), &decodedSize,
                                   reinterpret_cast<char*>(const_cast<uint8_t*>(patch + starts[block])),
                                   unsigned(starts[block + 1] - starts[block]), 0, 0) != BZ_OK) {
      return false;
    }
    frames[block].resize(ZSTD_compressBound(decodedSize));
    const size_t frameSize = ZSTD_compress(&frames[block][0], frames[block].size(), decoded.data(), decodedSize, 1);
    if (ZSTD_isError(frameSize)) abort();
    frames[block].resize(frameSize);
  }
  unsigned char header[patchformat::kHeaderSize];
  memcpy(header, patch, sizeof header);
  memcpy(header, patchformat::kZstdMagic, sizeof patchformat::kZstdMagic);
  patchformat::EncodeInteger(int64_t(frames[0].size()), header + patchformat::kControlLengthOffset);
  patchformat::EncodeInteger(int64_t(frames[1].size()), header + patchformat::kDiffLengthOffset);
  out.assign(reinterpret_cast<const char*>(header), sizeof header);
  for (const std::string& frame : frames) out += frame;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // tmpfs when there is one: three small files are rewritten on every run.
  struct stat info;
  const char* base = stat("/dev/shm", &info) == 0 ? "/dev/shm" : "/tmp";
  folder = std::string(base) + "/tarn-patch-fuzz-" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  oldPath = folder + "/old";
  newPath = folder + "/new";
  sequentialPath = folder + "/new-sequential";
  patchPath = folder + "/patch";
  zstdNewPath = folder + "/new-zstd";
  zstdPatchPath = folder + "/patch-zstd";
  atexit(RemoveFolder);
  // Inputs here are short, which the engine would decode on the caller's
  // thread: the threads are what the sequential run is compared with.
  blockdecoder::SetDecoding(blockdecoder::Decoding::kThreaded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzinput::Parts parts = fuzzinput::Split(data, size);
  const int64_t newSize = parts.patchSize >= size_t(patchformat::kHeaderSize)
                              ? patchformat::DecodeInteger(parts.patch + patchformat::kNewSizeOffset)
                              : -1;
  if (newSize > (1 << 20)) {
    // Large new files only cost time and memory per run; the header checks
    // that lead here are covered by smaller sizes.
    return -1;
  }
  WriteFile(oldPath, parts.old, parts.oldSize);
  WriteFile(patchPath, parts.patch, parts.patchSize);
  WriteFile(newPath, kMarker, sizeof kMarker - 1);

  WriteFile(sequentialPath, kMarker, sizeof kMarker - 1);

  std::string diagnostic;
  const bool applied = ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic);
  if (applied) {
    struct stat info;
    if (stat(newPath.c_str(), &info) != 0 || newSize < 0 || info.st_size != newSize) abort();
    if (!diagnostic.empty()) abort();
  } else {
    if (ReadFile(newPath) != kMarker || diagnostic.empty()) abort();
  }

  blockdecoder::SetDecoding(blockdecoder::Decoding::kSequential);
  std::string sequentialDiagnostic;
  const bool sequentialApplied =
      ApplyPatchFiles(oldPath.c_str(), sequentialPath.c_str(), patchPath.c_str(), &sequentialDiagnostic);
  blockdecoder::SetDecoding(blockdecoder::Decoding::kThreaded);
  if (sequentialApplied != applied || sequentialDiagnostic != diagnostic ||
      ReadFile(sequentialPath) != ReadFile(newPath)) {
    fprintf(stderr, "parallel: %d \"%s\", sequential: %d \"%s\"\n", applied, diagnostic.c_str(),
            sequentialApplied, sequentialDiagnostic.c_str());
    abort();
  }

  std::string zstdPatch;
  if (!InZstdFormat(parts.patch, parts.patchSize, zstdPatch)) return 0;
  WriteFile(zstdPatchPath, zstdPatch.data(), zstdPatch.size());
  WriteFile(zstdNewPath, kMarker, sizeof kMarker - 1);
  std::string zstdDiagnostic;
  const bool zstdApplied =
      ApplyPatchFiles(oldPath.c_str(), zstdNewPath.c_str(), zstdPatchPath.c_str(), &zstdDiagnostic);
  if (zstdApplied != applied || zstdDiagnostic != diagnostic || ReadFile(zstdNewPath) != ReadFile(newPath)) {
    fprintf(stderr, "BSDIFF40: %d \"%s\", zstd format: %d \"%s\"\n", applied, diagnostic.c_str(), zstdApplied,
            zstdDiagnostic.c_str());
    abort();
  }
  // The zstd frames decoded on the applier's thread, as short ones are.
  WriteFile(zstdNewPath, kMarker, sizeof kMarker - 1);
  blockdecoder::SetDecoding(blockdecoder::Decoding::kSequential);
  std::string zstdSequentialDiagnostic;
  const bool zstdSequentialApplied =
      ApplyPatchFiles(oldPath.c_str(), zstdNewPath.c_str(), zstdPatchPath.c_str(), &zstdSequentialDiagnostic);
  blockdecoder::SetDecoding(blockdecoder::Decoding::kThreaded);
  if (zstdSequentialApplied != applied || zstdSequentialDiagnostic != diagnostic ||
      ReadFile(zstdNewPath) != ReadFile(newPath)) {
    fprintf(stderr, "zstd format on threads: %d \"%s\", sequential: %d \"%s\"\n", zstdApplied,
            zstdDiagnostic.c_str(), zstdSequentialApplied, zstdSequentialDiagnostic.c_str());
    abort();
  }
  return 0;
}
