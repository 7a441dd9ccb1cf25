// FileCrc32's speed on a file already in the page cache, as the updater
// checks installed files: crc-bench FILE [RUNS]. Prints figures only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench/wine/CachedFileBench.h"
#include "core/FileContent.h"
#include "win32/Win32FileSystem.h"

using namespace cached_file_bench;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: crc-bench FILE [RUNS]\n");
    return 1;
  }
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  double bytes = 0;
  if (!FileBytes(argv[1], bytes)) {
    fprintf(stderr, "crc-bench: cannot find %s\n", argv[1]);
    return 1;
  }
  // The first pass brings the file into the page cache; it is not counted.
  Win32FileSystem files;
  const uint32_t crc = FileCrc32(files, argv[1]);
  const double best = Best(runs, [&] { return FileCrc32(files, argv[1]) == crc; });
  if (best < 0) {
    fprintf(stderr, "crc-bench: the checksum changed between runs\n");
    return 1;
  }
  printf("FileCrc32 %.0f bytes crc %08lx best %.3f s %.2f GB/s\n", bytes, static_cast<unsigned long>(crc),
         best, bytes / best / 1e9);
  return 0;
}
