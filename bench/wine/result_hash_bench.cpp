// What confirming a patch result costs on a file already in the page cache:
// FileCrc32, which every run takes, and the SHA-256 a signed run adds
// (HasPromisedSha256, as the patch action calls it). result-hash-bench FILE
// [RUNS]. Prints figures only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench/wine/CachedFileBench.h"
#include "core/FileContent.h"
#include "core/ResultHash.h"
#include "core/Sha256.h"
#include "win32/Win32FileSystem.h"

using namespace cached_file_bench;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: result-hash-bench FILE [RUNS]\n");
    return 1;
  }
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  double bytes = 0;
  if (!FileBytes(argv[1], bytes)) {
    fprintf(stderr, "result-hash-bench: cannot find %s\n", argv[1]);
    return 1;
  }
  Win32FileSystem files;
  // The first passes bring the file into the page cache and give the values
  // the timed ones must find again.
  const uint32_t crc = FileCrc32(files, argv[1]);
  Sha256Digest digest;
  if (!FileSha256(files, argv[1], digest)) {
    fprintf(stderr, "result-hash-bench: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string hex = Sha256Hex(digest);
  const double crcSeconds = Best(runs, [&] { return FileCrc32(files, argv[1]) == crc; });
  const double shaSeconds =
      Best(runs, [&] { return HasPromisedSha256(files, argv[1], hex.c_str()); });
  if (crcSeconds < 0 || shaSeconds < 0) {
    fprintf(stderr, "result-hash-bench: the file changed between runs\n");
    return 1;
  }
  printf("%.0f bytes, best of %d\n", bytes, runs);
  printf("CRC-32 (every run)          %.3f s %7.1f MB/s\n", crcSeconds, bytes / crcSeconds / 1e6);
  printf("SHA-256 (signed runs add)   %.3f s %7.1f MB/s\n", shaSeconds, bytes / shaSeconds / 1e6);
  return 0;
}
