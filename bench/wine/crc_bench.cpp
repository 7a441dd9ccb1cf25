// FileCrc32's speed on a file already in the page cache, as the updater
// checks installed files: crc-bench FILE [RUNS]. Prints figures only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "core/FileContent.h"
#include "win32/Win32FileSystem.h"

namespace {

double Now() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return double(count.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: crc-bench FILE [RUNS]\n");
    return 1;
  }
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExA(argv[1], GetFileExInfoStandard, &attributes)) {
    fprintf(stderr, "crc-bench: cannot find %s\n", argv[1]);
    return 1;
  }
  const double bytes = double(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow;
  // The first pass brings the file into the page cache; it is not counted.
  Win32FileSystem files;
  const uint32_t crc = FileCrc32(files, argv[1]);
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const double start = Now();
    if (FileCrc32(files, argv[1]) != crc) {
      fprintf(stderr, "crc-bench: the checksum changed between runs\n");
      return 1;
    }
    const double seconds = Now() - start;
    if (seconds < best) best = seconds;
  }
  printf("FileCrc32 %.0f bytes crc %08lx best %.3f s %.2f GB/s\n", bytes, static_cast<unsigned long>(crc),
         best, bytes / best / 1e9);
  return 0;
}
