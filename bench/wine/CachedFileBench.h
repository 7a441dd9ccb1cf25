#pragma once

#include <windows.h>

// What the benchmarks timing work on a file already in the page cache share.
namespace cached_file_bench {

inline double Now() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return double(count.QuadPart) / double(frequency.QuadPart);
}

// The best of `runs` timings of `work`, or -1 as soon as one run fails.
template <typename Work>
double Best(int runs, Work work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const double start = Now();
    if (!work()) return -1;
    const double seconds = Now() - start;
    if (seconds < best) best = seconds;
  }
  return best;
}

// The file's size in bytes, false when it cannot be found.
inline bool FileBytes(const char* path, double& bytes) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &attributes)) return false;
  bytes = double(attributes.nFileSizeHigh) * 4294967296.0 + attributes.nFileSizeLow;
  return true;
}

}  // namespace cached_file_bench
