// tarn-diff oldfile newfile patchfile: writes a BSDIFF40 patch that turns
// oldfile into newfile, for tarn-patch and the updater's patch action.
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <vector>

#include "patch/Differ.h"
#include "patch/PatchWriter.h"

namespace {

// The engine takes files below 2 GiB.
constexpr uintmax_t kMaxFileSize = 0x7FFFFFFF;

bool ReadWholeFile(const char* path, std::vector<unsigned char>& data) {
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
  data.resize(size_t(size));
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    perror(path);
    return false;
  }
  const size_t got = fread(data.data(), 1, data.size(), file);
  fclose(file);
  if (got != data.size()) {
    fprintf(stderr, "tarn-diff: %s: could not read the whole file\n", path);
    return false;
  }
  return true;
}

bool WriteWholeFile(const char* path, const std::vector<unsigned char>& data) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) {
    perror(path);
    return false;
  }
  const bool written = fwrite(data.data(), 1, data.size(), file) == data.size();
  if (fclose(file) != 0 || !written) {
    perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s oldfile newfile patchfile\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> patch;
  {
    std::vector<unsigned char> oldData, newData;
    if (!ReadWholeFile(argv[1], oldData) || !ReadWholeFile(argv[2], newData)) return 1;
    patchwriter::PatchContent content;
    if (!patchwriter::TryComputeDifference(oldData.data(), oldData.size(), newData.data(),
                                           newData.size(), content)) {
      // A patch of new bytes only would be no smaller than the file itself.
      fprintf(stderr, "tarn-diff: %s: not enough memory to index it (%zu MiB more needed)\n",
              argv[1], oldData.size() * 4 >> 20);
      return 1;
    }
    // Both inputs go before compressing, which needs room of its own.
    std::vector<unsigned char>().swap(oldData);
    std::vector<unsigned char>().swap(newData);
    if (!patchwriter::AssemblePatch(content, 9, patch)) {
      fprintf(stderr, "tarn-diff: bzip2 compression failed\n");
      return 1;
    }
  }
  return WriteWholeFile(argv[3], patch) ? 0 : 1;
}
