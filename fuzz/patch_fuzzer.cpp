// libFuzzer target for the patch engine: every input must end in success
// with a new file of the announced size and no diagnostic, or in failure with
// a diagnostic and the new path as it was; and the streams decoded on their
// threads, block by block, must give exactly what the sequential decoder
// gives: the same result, diagnostic and new file. Anything else, or a
// sanitizer report, is a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzInput.h"
#include "patch/ApplyPatch.h"
#include "patch/BlockDecoder.h"
#include "patch/Format.h"

namespace {

std::string folder;
std::string oldPath, newPath, sequentialPath, patchPath;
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
  rmdir(folder.c_str());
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
  atexit(RemoveFolder);
  // Inputs here are short, which the engine would decode on the caller's
  // thread: the threads are what the sequential run is compared with.
  blockdecoder::SetDecoding(blockdecoder::Decoding::kThreaded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzinput::Parts parts = fuzzinput::Split(data, size);
  int32_t newSize = -1;
  if (parts.patchSize >= size_t(patchformat::kHeaderSize) &&
      patchformat::DecodeInteger(parts.patch + patchformat::kNewSizeOffset, newSize) && newSize > (1 << 20)) {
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
  return 0;
}
