// Patch-applying benchmark: tarn-patch against the floor set by bzip2 alone
// on the same patch, and against xdelta3 and zstd --patch-from on the same
// file pair. Prints figures; it checks no goal and fails only on errors.
//
// Usage: tarn-bench [--size MiB] [--runs N] [--cache DIR] [--work DIR]
//   cache: generated files and patches, kept between runs
//          (default ~/.cache/tarn-updater/bench)
//   work:  where patches are applied (default a fresh folder in /dev/shm)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <bzlib.h>

#include "bench/BenchFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using benchfiles::Bytes;
using Clock = std::chrono::steady_clock;

// Bump when the generator changes, so cached files are made again.
constexpr int kGeneratorVersion = 1;

[[noreturn]] void Fail(const std::string& message) {
  fprintf(stderr, "tarn-bench: %s\n", message.c_str());
  exit(1);
}

Bytes ReadFile(const fs::path& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) Fail("cannot open " + path.string());
  Bytes bytes(fs::file_size(path));
  const size_t got = fread(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  if (got != bytes.size()) Fail("cannot read " + path.string());
  return bytes;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  const fs::path partial = path.string() + ".partial";
  FILE* file = fopen(partial.c_str(), "wb");
  if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
    Fail("cannot write " + partial.string());
  }
  fs::rename(partial, path);
}

struct ChildRun {
  double seconds;
  long peakKiB;
  double userSeconds, systemSeconds;
};

ChildRun RunChild(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Fail("cannot run " + command[0]);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& argument : command) line += argument + " ";
    Fail("failed: " + line);
  }
  const auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds, usage.ru_maxrss, cpu(usage.ru_utime), cpu(usage.ru_stime)};
}

// Decompresses one bzip2 stream from memory into a small sink.
size_t InflateBlock(const uint8_t* data, size_t size) {
  static char sink[1 << 20];
  bz_stream stream;
  memset(&stream, 0, sizeof stream);
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) Fail("BZ2_bzDecompressInit");
  stream.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
  stream.avail_in = unsigned(size);
  size_t produced = 0;
  int status;
  do {
    stream.next_out = sink;
    stream.avail_out = sizeof sink;
    status = BZ2_bzDecompress(&stream);
    produced += sizeof sink - stream.avail_out;
  } while (status == BZ_OK);
  BZ2_bzDecompressEnd(&stream);
  if (status != BZ_STREAM_END) Fail("a block of the patch does not decompress");
  return produced;
}

int64_t Field(const uint8_t* bytes) {
  uint64_t magnitude = uint64_t(bytes[7] & 0x7F);
  for (int i = 6; i >= 0; --i) magnitude = magnitude << 8 | bytes[i];
  return (bytes[7] & 0x80) ? -int64_t(magnitude) : int64_t(magnitude);
}

double Floor(const Bytes& patch) {
  const size_t control = size_t(Field(&patch[8])), diff = size_t(Field(&patch[16]));
  const Clock::time_point start = Clock::now();
  const size_t produced = InflateBlock(&patch[32], control) + InflateBlock(&patch[32 + control], diff) +
                          InflateBlock(&patch[32 + control + diff], patch.size() - 32 - control - diff);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (produced < size_t(Field(&patch[24]))) Fail("the blocks hold less than the new file");
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> seconds, userSeconds, systemSeconds;
  long peakKiB = 0;
  double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  size_t Fastest() const { return size_t(std::min_element(seconds.begin(), seconds.end()) - seconds.begin()); }
  void Add(const ChildRun& run) {
    seconds.push_back(run.seconds);
    userSeconds.push_back(run.userSeconds);
    systemSeconds.push_back(run.systemSeconds);
    peakKiB = std::max(peakKiB, run.peakKiB);
  }
};

void CheckOutput(const fs::path& path, const Bytes& expected, const char* tool) {
  if (ReadFile(path) != expected) Fail(std::string(tool) + " did not rebuild the new file");
  fs::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mebibytes = 256;
  int runs = 5;
  const char* home = getenv("HOME");
  fs::path cache = fs::path(home != nullptr ? home : "/tmp") / ".cache/tarn-updater/bench";
  fs::path work;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size") mebibytes = size_t(atol(argv[i + 1]));
    else if (option == "--runs") runs = std::max(1, atoi(argv[i + 1]));
    else if (option == "--cache") cache = argv[i + 1];
    else if (option == "--work") work = argv[i + 1];
    else Fail("unknown option " + option);
  }
  if (work.empty()) {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    work = base / ("tarn-bench-" + std::to_string(getpid()));
  }
  fs::create_directories(cache);
  fs::create_directories(work);

  const std::string tag = std::to_string(mebibytes) + "M-v" + std::to_string(kGeneratorVersion);
  const fs::path oldFile = cache / ("old-" + tag + ".bin"), newFile = cache / ("new-" + tag + ".bin");
  const fs::path tarnPatch = cache / ("tarn-" + tag + ".bsdiff");
  const fs::path xdeltaPatch = cache / ("xdelta3-" + tag + ".vcdiff");
  const fs::path zstdPatch = cache / ("zstd-" + tag + ".zst");

  if (!fs::exists(oldFile) || !fs::exists(newFile)) {
    printf("generating the %zu MiB pair in %s\n", mebibytes, cache.c_str());
    const Bytes old = benchfiles::MakeOld(mebibytes << 20, 1);
    WriteFile(oldFile, old);
    WriteFile(newFile, benchfiles::MakeNew(old, 2));
  }
  const std::string oldSize = std::to_string(fs::file_size(oldFile));
  // Windows covering the whole old file, as each tool needs to see it all.
  const std::string window = std::to_string(size_t(1) << 30);
  struct Maker {
    fs::path patch;
    std::vector<std::string> command;
  };
  const Maker makers[] = {
      {tarnPatch, {TARN_DIFF, oldFile, newFile, tarnPatch.string() + ".partial"}},
      {xdeltaPatch, {"xdelta3", "-e", "-9", "-f", "-B", window, "-s", oldFile, newFile,
                     xdeltaPatch.string() + ".partial"}},
      {zstdPatch, {"zstd", "-q", "-f", "-9", "-T0", "--long=30", "--patch-from=" + oldFile.string(),
                   newFile, "-o", zstdPatch.string() + ".partial"}},
  };
  for (const Maker& maker : makers) {
    if (fs::exists(maker.patch)) continue;
    const ChildRun made = RunChild(maker.command);
    fs::rename(maker.patch.string() + ".partial", maker.patch);
    printf("made %s in %.1f s (peak %.0f MiB)\n", maker.patch.filename().c_str(), made.seconds,
           double(made.peakKiB) / 1024);
  }

  // Apply from tmpfs, so that disk speed is not part of any figure.
  const fs::path oldWork = work / "old", out = work / "out";
  fs::copy_file(oldFile, oldWork, fs::copy_options::overwrite_existing);
  fs::path patches[3];
  for (int i = 0; i < 3; ++i) {
    patches[i] = work / makers[i].patch.filename();
    fs::copy_file(makers[i].patch, patches[i], fs::copy_options::overwrite_existing);
  }
  const Bytes expected = ReadFile(newFile);
  const Bytes tarnBytes = ReadFile(patches[0]);

  const char* names[3] = {"tarn-patch (engine)", "xdelta3 -d", "zstd -d --patch-from"};
  const std::vector<std::string> appliers[3] = {
      {TARN_PATCH, oldWork, out, patches[0]},
      {"xdelta3", "-d", "-f", "-B", window, "-s", oldWork, patches[1], out},
      {"zstd", "-q", "-d", "-f", "--long=30", "--patch-from=" + oldWork.string(), patches[2], "-o", out},
  };
  // The host's speed drifts by tens of percent over a minute, so the floor is
  // taken right before each engine run and the ratio is also given per pair.
  Figures figures[3], floor;
  std::vector<double> pairRatios;
  for (int run = 0; run < runs; ++run) {
    floor.seconds.push_back(Floor(tarnBytes));
    for (int i = 0; i < 3; ++i) {
      figures[i].Add(RunChild(appliers[i]));
      if (run == 0) CheckOutput(out, expected, names[i]);
      fs::remove(out);
    }
    pairRatios.push_back(figures[0].seconds.back() / floor.seconds.back());
  }

  const double mib = 1024.0 * 1024.0;
  printf("\nold %s bytes, new %zu bytes, best and median of %d runs, in %s\n", oldSize.c_str(),
         expected.size(), runs, work.c_str());
  printf("%-30s %14s %9s %9s %10s %13s %13s\n", "", "patch bytes", "best s", "median s", "peak MiB",
         "user+sys best", "user+sys med");
  for (int i = 0; i < 3; ++i) {
    const Figures& f = figures[i];
    printf("%-30s %14ju %9.3f %9.3f %10.1f %8.2f+%.2f %8.2f+%.2f\n", names[i],
           uintmax_t(fs::file_size(patches[i])), f.Best(), Median(f.seconds), double(f.peakKiB) * 1024 / mib,
           f.userSeconds[f.Fastest()], f.systemSeconds[f.Fastest()], Median(f.userSeconds),
           Median(f.systemSeconds));
    if (i == 0) {
      printf("%-30s %14s %9.3f %9.3f\n", "bzip2 on its blocks (floor)", "", floor.Best(), Median(floor.seconds));
    }
  }
  const double budget = (double(std::stoull(oldSize)) + double(expected.size())) / mib + 16;
  printf("\nengine / floor: best %.2f, median of pairs %.2f, best pair %.2f (goal 1.25 or less)\n",
         figures[0].Best() / floor.Best(), Median(pairRatios),
         *std::min_element(pairRatios.begin(), pairRatios.end()));
  printf("engine peak: %.1f MiB; old + new + 16 MiB = %.1f MiB\n", double(figures[0].peakKiB) / 1024,
         budget);

  fs::remove_all(work);
  return 0;
}
