// tarn-diff oldfile newfile patchfile: writes a BSDIFF40 patch that turns
// oldfile into newfile, for tarn-patch and the updater's patch action.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"

namespace {

// The engine takes files below 2 GiB.
constexpr uintmax_t kMaxFileSize = 0x7FFFFFFF;

// perror's form, with the reason as it stood when the step failed.
void PrintSystemError(const char* path, int code) {
  errno = code;
  perror(path);
}

bool ReadInput(const char* path, FileBytes& bytes) {
  // Sized before it is opened, so that a file too large is refused as such.
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    fprintf(stderr, "tarn-diff: %s: %s\n", path, error.message().c_str());
    return false;
  }
  if (size > kMaxFileSize) {
    fprintf(stderr, "tarn-diff: %s: files of 2 GiB or more are not supported\n", path);
    return false;
  }
  FileError failure;
  if (ReadWholeFile(path, bytes, failure)) return true;
  if (failure.step == FileError::Step::kMemory) {
    fprintf(stderr, "tarn-diff: %s: not enough memory to read it\n", path);
  } else if (failure.step == FileError::Step::kRead) {
    fprintf(stderr, "tarn-diff: %s: could not read the whole file\n", path);
  } else {
    PrintSystemError(path, failure.code);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s oldfile newfile patchfile\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> patch;
  {
    FileBytes oldData, newData;
    if (!ReadInput(argv[1], oldData) || !ReadInput(argv[2], newData)) return 1;
    patchwriter::PatchContent content;
    if (!patchwriter::TryComputeDifference(oldData.data.get(), oldData.size, newData.data.get(),
                                           newData.size, content)) {
      // A patch of new bytes only would be no smaller than the file itself.
      fprintf(stderr, "tarn-diff: %s: not enough memory to index it (%zu MiB more needed)\n",
              argv[1], oldData.size * 4 >> 20);
      return 1;
    }
    // Both inputs go before compressing, which needs room of its own.
    oldData = FileBytes();
    newData = FileBytes();
    if (!patchwriter::AssemblePatch(content, 9, patch)) {
      fprintf(stderr, "tarn-diff: bzip2 compression failed\n");
      return 1;
    }
  }
  FileError failure;
  if (!WriteWholeFile(argv[3], patch.data(), patch.size(), failure)) {
    PrintSystemError(argv[3], failure.code);
    return 1;
  }
  return 0;
}
