// zstd-jobs [--workers N] [--job-sizes MiB,MiB,...] [--single] OLD NEW: where
// the time of making one zstd-format patch goes. Matches NEW against OLD as
// the tools do, then codes each of the three blocks as one level-19 frame in
// jobs of each size on N workers (default: one per core), and with --single
// also on the calling thread alone as one job (libzstd without workers).
// Prints the seconds of the matching, and the bytes and seconds of each
// frame and of the whole patch, and the CPU seconds of the three frames.
// Figures only.
#include <zstd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "patch/Differ.h"
#include "patch/Format.h"
#include "patch/PatchWriter.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "zstd-jobs: %s\n", what.c_str());
  exit(1);
}

Bytes ReadFile(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) Fail(std::string("cannot open ") + path);
  Bytes bytes;
  unsigned char chunk[1 << 16];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(file);
  return bytes;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The tools' frame as it was before it had workers: one job on this thread.
bool SingleThreaded(const Bytes& data, Bytes& out) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, patchwriter::kZstdLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, patchformat::kZstdMaxWindowLog);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  out.resize(ZSTD_compressBound(data.size()));
  static const unsigned char empty = 0;
  const size_t size =
      ZSTD_compress2(context, out.data(), out.size(), data.empty() ? &empty : data.data(), data.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) return false;
  out.resize(size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned workers = std::thread::hardware_concurrency();
  std::vector<size_t> jobSizes = {8, 16, 32};
  bool single = false;
  int arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strcmp(argv[arg], "--workers") == 0 && arg + 1 < argc) {
      workers = unsigned(atoi(argv[++arg]));
    } else if (strcmp(argv[arg], "--job-sizes") == 0 && arg + 1 < argc) {
      jobSizes.clear();
      for (const char* p = argv[++arg]; *p != '\0';) {
        char* end = nullptr;
        jobSizes.push_back(size_t(strtoul(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (strcmp(argv[arg], "--single") == 0) {
      single = true;
    } else {
      Fail(std::string("unknown option ") + argv[arg]);
    }
  }
  if (argc - arg != 2 || workers == 0)
    Fail("usage: zstd-jobs [--workers N] [--job-sizes MiB,...] [--single] OLD NEW");

  const Bytes oldData = ReadFile(argv[arg]), newData = ReadFile(argv[arg + 1]);
  Clock::time_point start = Clock::now();
  patchwriter::PatchContent content;
  patchwriter::TryComputeDifference(oldData.data(), oldData.size(), newData.data(), newData.size(),
                                    patchwriter::PatchFormat::kZstd, content);
  printf("matching: %.2f s (old %zu, new %zu bytes)\n", Since(start), oldData.size(), newData.size());

  Bytes control;
  for (const patchwriter::PatchTriple& triple : content.triples) {
    unsigned char bytes[patchformat::kTripleSize];
    patchformat::EncodeInteger(triple.diffLength, bytes);
    patchformat::EncodeInteger(triple.extraLength, bytes + patchformat::kIntegerSize);
    patchformat::EncodeInteger(triple.oldSeek, bytes + 2 * patchformat::kIntegerSize);
    control.insert(control.end(), bytes, bytes + patchformat::kTripleSize);
  }
  const Bytes* blocks[3] = {&control, &content.diff, &content.extra};
  const char* names[3] = {"control", "diff", "extra"};
  printf("blocks: control %zu, diff %zu, extra %zu bytes; %u workers\n\n", control.size(),
         content.diff.size(), content.extra.size(), workers);
  printf("| frames | control | diff | extra | patch | s control / diff / extra | CPU s |\n");
  printf("|---|---:|---:|---:|---:|---|---:|\n");

  std::vector<size_t> configurations;
  if (single) configurations.push_back(0);
  configurations.insert(configurations.end(), jobSizes.begin(), jobSizes.end());
  for (const size_t mib : configurations) {
    size_t sizes[3], total = patchformat::kHeaderSize;
    double seconds[3];
    const std::clock_t cpu = std::clock();
    for (int block = 0; block < 3; ++block) {
      Bytes frame;
      start = Clock::now();
      const bool coded = mib == 0 ? SingleThreaded(*blocks[block], frame)
                                  : patchwriter::CompressZstdFrame(
                                        blocks[block]->data(), blocks[block]->size(),
                                        patchwriter::kZstdLevel, mib << 20, workers, frame);
      seconds[block] = Since(start);
      if (!coded) Fail(std::string("could not code the ") + names[block] + " block");
      sizes[block] = frame.size();
      total += frame.size();
    }
    const std::string label =
        mib == 0 ? std::string("one thread, no workers") : std::to_string(mib) + " MiB jobs";
    printf("| %s | %zu | %zu | %zu | %zu | %.2f / %.2f / %.2f | %.1f |\n", label.c_str(), sizes[0],
           sizes[1], sizes[2], total, seconds[0], seconds[1], seconds[2],
           double(std::clock() - cpu) / CLOCKS_PER_SEC);
    fflush(stdout);
  }
  return 0;
}
