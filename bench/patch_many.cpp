// The engine alone on every patch of a package: what each patch costs beyond
// its bytes, natively and under Wine (bench/wine builds the same file).
// Figures only.
//
//   patch-many PACKAGE_DIR OLD_DIR NEW_DIR [--runs N] [--sequential | --threaded] [--limit N]
//              [--scratch FILE]
//
// Applies each PACKAGE_DIR/patches/<path>.bsdiff to OLD_DIR/<path>, as the
// updater's patch action calls the engine, into one scratch file (beside the
// package unless --scratch names one), and compares the first run's results with NEW_DIR/<path> byte for
// byte. --sequential decodes every stream on the calling thread (the
// engine's fallback, as libbzip2's BZ2_bzRead), --threaded every stream on
// threads of its own however short; by default the engine chooses. Prints the best run's time,
// the time per patch and the bytes written, then the patches by their size,
// each patch's best time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchIo.h"
#include "patch/ApplyPatch.h"
#include "patch/BlockDecoder.h"

namespace fs = std::filesystem;

namespace {

struct Job {
  std::string oldPath, patchPath, newPath;
  uint64_t patchSize = 0;
  double best = 0;  // seconds, the best of the runs after the first
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: patch-many PACKAGE_DIR OLD_DIR NEW_DIR [--runs N] [--sequential | --threaded] "
                 "[--limit N] [--scratch FILE]\n");
    return 2;
  }
  const fs::path package = benchio::SystemPath(argv[1]), oldDir = benchio::SystemPath(argv[2]),
                 newDir = benchio::SystemPath(argv[3]);
  int runs = 3;
  size_t limit = SIZE_MAX;
  std::string output = (package.parent_path() / "patch-many.out").string();
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sequential") {
      blockdecoder::SetDecoding(blockdecoder::Decoding::kSequential);
    } else if (arg == "--threaded") {
      blockdecoder::SetDecoding(blockdecoder::Decoding::kThreaded);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--scratch" && i + 1 < argc) {
      output = benchio::SystemPath(argv[++i]);
    } else if (arg == "--limit" && i + 1 < argc) {
      limit = size_t(std::atol(argv[++i]));
    } else {
      std::fprintf(stderr, "patch-many: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  std::vector<Job> jobs;
  const fs::path patches = package / "patches";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(patches)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".bsdiff") continue;
    fs::path relative = fs::relative(entry.path(), patches);
    relative.replace_extension();
    jobs.push_back({(oldDir / relative).string(), entry.path().string(), (newDir / relative).string(),
                    uint64_t(entry.file_size())});
  }
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.patchPath < b.patchPath; });
  if (jobs.size() > limit) jobs.resize(limit);

  double best = 0;
  uint64_t written = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (Job& job : jobs) {
      const auto begun = std::chrono::steady_clock::now();
      std::string diagnostic;
      if (!ApplyPatchFiles(job.oldPath.c_str(), output.c_str(), job.patchPath.c_str(), &diagnostic)) {
        std::fprintf(stderr, "patch-many: %s: %s\n", job.patchPath.c_str(), diagnostic.c_str());
        return 1;
      }
      if (run == 0) {
        if (!benchio::SameBytes(output, job.newPath)) {
          std::fprintf(stderr, "patch-many: %s does not give %s\n", job.patchPath.c_str(),
                       job.newPath.c_str());
          return 1;
        }
        written += fs::file_size(output);
      } else {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        job.best = job.best == 0 ? took : std::min(job.best, took);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first run also compares every result; it is not a candidate.
    if (run > 0 || runs == 1) best = best == 0 ? seconds : std::min(best, seconds);
  }
  std::remove(output.c_str());
  const blockdecoder::Decoding decoding = blockdecoder::CurrentDecoding();
  std::printf("%zu patches, %llu bytes written, %s decoding: best of %d runs %.3f s, %.3f ms per patch\n",
              jobs.size(), static_cast<unsigned long long>(written),
              decoding == blockdecoder::Decoding::kSequential ? "sequential"
              : decoding == blockdecoder::Decoding::kThreaded ? "threaded"
                                                              : "by size", runs > 1 ? runs - 1 : 1, best,
              1000 * best / double(jobs.size()));
  if (runs < 2) return 0;
  std::printf("%-22s %8s %12s %12s\n", "patch", "patches", "best s", "ms each");
  for (uint64_t from = 0, to = 4 << 10;; from = to, to *= 2) {
    const bool last = to > (uint64_t(64) << 20);
    size_t count = 0;
    double seconds = 0;
    for (const Job& job : jobs) {
      if (job.patchSize < from || (!last && job.patchSize >= to)) continue;
      ++count;
      seconds += job.best;
    }
    char range[64];
    if (last)
      std::snprintf(range, sizeof range, ">= %llu KiB", static_cast<unsigned long long>(from >> 10));
    else
      std::snprintf(range, sizeof range, "%llu-%llu KiB", static_cast<unsigned long long>(from >> 10),
                    static_cast<unsigned long long>(to >> 10));
    if (count > 0) std::printf("%-22s %8zu %12.3f %12.3f\n", range, count, seconds, 1000 * seconds / double(count));
    if (last) break;
  }
  return 0;
}
