// The engine's call alone, timed inside one process: what a player waits for
// in the updater, which applies patches in its own process, without the
// start of a tarn-patch process around it. Built natively and for Wine
// (bench/wine). Figures only.
//
//   apply-bench OLD NEW PATCH... [--runs N] [--output FILE] [--sequential]
//
// Applies each PATCH to OLD into FILE (NEW + ".bench" unless told), N times
// (default 5), the patches taking turns run by run so that the host's drift
// falls on all of them alike; the first run's results are compared with NEW
// byte for byte. --sequential adds a turn for each patch with every stream
// decoded on the applier's thread (the engine's choice otherwise). Prints
// each run's seconds, then for each patch its best and median and the
// process's peak memory so far.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "bench/BenchIo.h"
#include "patch/ApplyPatch.h"
#include "patch/BlockDecoder.h"

namespace {

double PeakMiB() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return double(counters.PeakWorkingSetSize) / (1 << 20);
#else
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> patches;
  int runs = 5;
  bool sequential = false;
  std::string oldPath, newPath, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--sequential") {
      sequential = true;
    } else if (arg == "--output" && i + 1 < argc) {
      output = benchio::SystemPath(argv[++i]);
    } else if (oldPath.empty()) {
      oldPath = benchio::SystemPath(arg);
    } else if (newPath.empty()) {
      newPath = benchio::SystemPath(arg);
    } else {
      patches.push_back(benchio::SystemPath(arg));
    }
  }
  if (patches.empty() || runs < 1) {
    std::fprintf(stderr, "usage: apply-bench OLD NEW PATCH... [--runs N] [--output FILE]\n");
    return 2;
  }
  if (output.empty()) output = newPath + ".bench";
  // Each patch then twice: the engine's choice, and sequential.
  std::vector<bool> sequentialTurn(patches.size(), false);
  if (sequential) {
    const size_t count = patches.size();
    for (size_t p = 0; p < count; ++p) {
      patches.push_back(patches[p]);
      sequentialTurn.push_back(true);
    }
  }
  const auto label = [&](size_t p) { return patches[p] + (sequentialTurn[p] ? " (sequential)" : ""); };

  std::vector<std::vector<double>> times(patches.size());
  for (int run = 0; run < runs; ++run) {
    for (size_t p = 0; p < patches.size(); ++p) {
      std::string diagnostic;
      blockdecoder::SetDecoding(sequentialTurn[p] ? blockdecoder::Decoding::kSequential
                                                  : blockdecoder::Decoding::kBySize);
      const auto start = std::chrono::steady_clock::now();
      const bool applied = ApplyPatchFiles(oldPath.c_str(), output.c_str(), patches[p].c_str(), &diagnostic);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!applied) {
        std::fprintf(stderr, "apply-bench: %s: %s", patches[p].c_str(), diagnostic.c_str());
        return 1;
      }
      if (run == 0 && !benchio::SameBytes(output, newPath)) {
        std::fprintf(stderr, "apply-bench: %s does not give %s\n", patches[p].c_str(), newPath.c_str());
        return 1;
      }
      times[p].push_back(seconds);
      std::printf("run %d %s: %.3f s\n", run + 1, label(p).c_str(), seconds);
      std::fflush(stdout);
    }
  }
  std::remove(output.c_str());
  for (size_t p = 0; p < patches.size(); ++p) {
    std::vector<double> sorted = times[p];
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: best %.3f s, median %.3f s of %d; peak so far %.1f MiB\n", label(p).c_str(), sorted[0],
                sorted[sorted.size() / 2], runs, PeakMiB());
  }
  return 0;
}
