// SHA-256's speed in the 32-bit build: a file already in the page cache read
// through the updater's file system in 64 KiB and 1 MiB pieces, and the hash
// alone on memory, to tell the reads from the hashing: sha256-bench FILE
// [RUNS]. Prints figures only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/wine/CachedFileBench.h"
#include "core/Sha256.h"
#include "win32/Win32FileSystem.h"

namespace {

bool HashFile(FileSystem& files, const char* path, uint32_t piece, Sha256Digest& digest) {
  FileError error;
  const std::unique_ptr<InputFile> file = files.OpenForReading(path, error);
  if (!file) return false;
  std::vector<unsigned char> buffer(piece);
  Sha256 hash;
  uint32_t got = 0;
  while (file->Read(buffer.data(), piece, got, error) && got > 0) hash.Update(buffer.data(), got);
  digest = hash.Finish();
  return true;
}

}  // namespace

using namespace cached_file_bench;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: sha256-bench FILE [RUNS]\n");
    return 1;
  }
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  double bytes = 0;
  if (!FileBytes(argv[1], bytes)) {
    fprintf(stderr, "sha256-bench: cannot find %s\n", argv[1]);
    return 1;
  }
  Win32FileSystem files;
  Sha256Digest first{};
  // The first pass brings the file into the page cache; it is not counted.
  if (!HashFile(files, argv[1], 1 << 20, first)) {
    fprintf(stderr, "sha256-bench: cannot read %s\n", argv[1]);
    return 1;
  }
  for (const uint32_t piece : {64u * 1024u, 1u << 20}) {
    const double best = Best(runs, [&] {
      Sha256Digest digest{};
      return HashFile(files, argv[1], piece, digest) && digest == first;
    });
    if (best < 0) {
      fprintf(stderr, "sha256-bench: the hash changed between runs\n");
      return 1;
    }
    printf("Sha256 of the file, %4u KiB reads: %.0f bytes best %.3f s %.0f MB/s\n", piece / 1024,
           bytes, best, bytes / best / 1e6);
  }
  const std::vector<unsigned char> memory(64 << 20, 0x5a);
  const double best = Best(runs, [&] {
    Sha256 hash;
    hash.Update(memory.data(), memory.size());
    volatile uint8_t sink = hash.Finish()[0];
    (void)sink;
    return true;
  });
  printf("Sha256 on memory, 64 MiB: best %.3f s %.0f MB/s\n", best,
         double(memory.size()) / best / 1e6);
  return 0;
}
