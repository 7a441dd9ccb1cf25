// Patch-applying benchmark: tarn-patch against its floor (what its design
// cannot avoid: libbzip2 decoding the three blocks, reading the old file whole
// and writing the new file whole, with the engine's own calls), against bzip2
// alone, and against xdelta3 and zstd --patch-from on the same file pair; then
// the same on a real pair with many triples, and the 32-bit tarn-patch.exe
// under Wine against the native one. Prints figures; it checks no goal and
// fails only on errors.
//
// Usage: tarn-bench [--size MiB] [--runs N] [--cache DIR] [--work DIR]
//                   [--pair NAME] [--pairs DIR] [--wine-patch EXE] [--wine-crc EXE]
//                   [--wine-sha256 EXE]
//                   [--edited MiB] [--edited-runs N]
//   size:  the generated pair, made with tarn-diff (0 leaves it out)
//   edited: a pair of this size (up to the format's 2 GiB - 1) with scattered
//          edits, its patch built by hand here (tarn-diff would need 4 bytes
//          of index per byte); applied edited-runs times (default 1)
//   cache: generated files and patches, kept between runs
//          (default ~/.cache/tarn-updater/bench)
//   work:  where patches are applied (default a fresh folder in /dev/shm)
//   pair:  a real pair in DIR/NAME/{old,new} (default libxul in
//          ~/.cache/tarn-updater/pairs; skipped when absent, "none" skips it)
//   wine-patch, wine-crc, wine-sha256: the Windows tarn-patch.exe, crc-bench.exe
//          and sha256-bench.exe, run with `wine` in the environment's prefix
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <bzlib.h>

#include "bench/BenchFiles.h"
#include "patch/Format.h"
#include "patch/Owners.h"
#include "patch/PatchIo.h"
#include "tests/support/ProcessMemory.h"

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

// The child's peak resident size starts from this process's own: Linux
// carries the spawning process's peak over to the child across exec. The
// floor's images are freed, but their peak would show in every child's
// figure, so it is cleared first (ResetPeakKiB).

ChildRun RunChild(const std::vector<std::string>& command) {
  ResetPeakKiB();
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) Fail("cannot run " + command[0]);
  // The child's rusage peak is no use here: exec folds the spawning
  // process's peak into it (posix_spawn runs the child on this process's
  // memory until the exec), and this process holds the files it compares.
  // The child's own peak is its VmHWM, sampled while it runs; it only grows,
  // so only a rise in the last milliseconds could be missed.
  std::atomic<bool> running{true};
  std::atomic<long> sampledPeakKiB{-1};
  std::thread sampler([&] {
    const std::string process = std::to_string(pid);
    while (running.load()) {
      const long peak = StatusKiB("VmHWM:", process);
      if (peak > sampledPeakKiB.load()) sampledPeakKiB.store(peak);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int status = 0;
  struct rusage usage;
  const pid_t waited = wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  running.store(false);
  sampler.join();
  if (waited != pid) Fail("wait4 failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& argument : command) line += argument + " ";
    Fail("failed: " + line);
  }
  const auto cpu = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  const long peakKiB = sampledPeakKiB.load() > 0 ? sampledPeakKiB.load() : usage.ru_maxrss;
  return {seconds, peakKiB, cpu(usage.ru_utime), cpu(usage.ru_stime)};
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

// A header or control field, read as the engine reads it.
int64_t Field(const uint8_t* bytes) {
  return patchformat::DecodeInteger(bytes);
}

using patchformat::kControlLengthOffset;
using patchformat::kDiffLengthOffset;
using patchformat::kHeaderSize;
using patchformat::kNewSizeOffset;
using patchformat::kTripleSize;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// libbzip2 alone, from memory into a small sink: the decoding itself.
double BzipAlone(const Bytes& patch) {
  const size_t control = size_t(Field(&patch[kControlLengthOffset]));
  const size_t diff = size_t(Field(&patch[kDiffLengthOffset]));
  const Clock::time_point start = Clock::now();
  const size_t produced =
      InflateBlock(&patch[kHeaderSize], control) + InflateBlock(&patch[kHeaderSize + control], diff) +
      InflateBlock(&patch[kHeaderSize + control + diff], patch.size() - kHeaderSize - control - diff);
  const double seconds = Seconds(start);
  if (produced < size_t(Field(&patch[kNewSizeOffset]))) Fail("the blocks hold less than the new file");
  return seconds;
}

// One block through the engine's own calls (its stdio buffer, BZ2_bzReadOpen,
// BZ2_bzRead, BZ2_bzReadClose), whole, into a small sink.
size_t ReadBlock(const char* patchPath, int64_t offset) {
  static char sink[1 << 20];
  FILE* file = fopen(patchPath, "rb");
  if (file == nullptr) Fail(std::string("cannot open ") + patchPath);
  setvbuf(file, nullptr, _IOFBF, 64 * 1024);
  int status = BZ_OK;
  BZFILE* stream = patchio::SeekStream(file, offset) == 0
                       ? BZ2_bzReadOpen(&status, file, 0, 0, nullptr, 0) : nullptr;
  if (stream == nullptr) Fail("a block of the patch does not open");
  size_t produced = 0;
  while (status == BZ_OK) produced += size_t(BZ2_bzRead(&status, stream, sink, sizeof sink));
  if (status != BZ_STREAM_END) Fail("a block of the patch does not decompress");
  BZ2_bzReadClose(&status, stream);
  fclose(file);
  return produced;
}

// The three blocks decoded in the engine's order (a triple, its diff bytes,
// its extra bytes) into a small sink: against the floor's decoding, what
// taking turns between the three streams costs by itself.
double DecodeInTurns(const char* patchPath, const Bytes& patch) {
  static char sink[1 << 20];
  const int64_t control = Field(&patch[kControlLengthOffset]), diff = Field(&patch[kDiffLengthOffset]),
                newSize = Field(&patch[kNewSizeOffset]);
  const int64_t offsets[3] = {kHeaderSize, kHeaderSize + control, kHeaderSize + control + diff};
  const Clock::time_point start = Clock::now();
  FILE* files[3];
  BZFILE* streams[3];
  for (int i = 0; i < 3; ++i) {
    files[i] = fopen(patchPath, "rb");
    if (files[i] == nullptr) Fail(std::string("cannot open ") + patchPath);
    setvbuf(files[i], nullptr, _IOFBF, 64 * 1024);
    int status = BZ_OK;
    streams[i] = patchio::SeekStream(files[i], offsets[i]) == 0
                     ? BZ2_bzReadOpen(&status, files[i], 0, 0, nullptr, 0) : nullptr;
    if (streams[i] == nullptr) Fail("a block of the patch does not open");
  }
  const auto read = [&](int block, int64_t length) {
    while (length > 0) {
      const int count = int(std::min<int64_t>(length, sizeof sink));
      int status;
      if (BZ2_bzRead(&status, streams[block], sink, count) != count) Fail("a block of the patch is short");
      length -= count;
    }
  };
  for (int64_t produced = 0; produced < newSize;) {
    int status;
    unsigned char triple[kTripleSize];
    if (BZ2_bzRead(&status, streams[0], triple, kTripleSize) != kTripleSize) Fail("the control block is short");
    const int64_t diffLength = Field(triple), extraLength = Field(triple + patchformat::kIntegerSize);
    read(1, diffLength);
    read(2, extraLength);
    produced += int64_t(diffLength) + extraLength;
  }
  for (int i = 0; i < 3; ++i) {
    int status;
    BZ2_bzReadClose(&status, streams[i]);
    fclose(files[i]);
  }
  return Seconds(start);
}

// What the engine's design cannot avoid, with the engine's calls: the old file
// read whole into fresh memory, the three blocks decoded, the new image's
// pages mapped (patchio::PrepareDestination, as the engine maps them) and the
// new file written whole from it, both images freed. Left out: following the
// triples (switching between the three streams), decoding into the image
// rather than a small sink, and adding the old bytes.
struct FloorRun {
  double seconds, readOld, decode, writeNew, userSeconds, systemSeconds;
  long peakKiB;  // the rise of this process's peak while the floor ran
};

double CpuSeconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

FloorRun Floor(const fs::path& oldPath, const fs::path& patchPath, const fs::path& newPath, const Bytes& patch) {
  const int64_t control = Field(&patch[kControlLengthOffset]), diff = Field(&patch[kDiffLengthOffset]);
  const int32_t newSize = Field(&patch[kNewSizeOffset]);
  FloorRun run{};
  const long peakBefore = ResetPeakKiB();
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  {
    HeapBuffer oldImage, newImage;
    DescriptorOwner in(patchio::OpenForReading(oldPath.c_str()));
    const int64_t oldSize = patchio::Seek(in.Get(), 0, SEEK_END);
    if (in.Get() == -1 || oldSize == -1 || !oldImage.Allocate(size_t(oldSize) + 1) ||
        patchio::Seek(in.Get(), 0, SEEK_SET) != 0) {
      Fail("cannot read " + oldPath.string());
    }
    for (int64_t done = 0; done < oldSize;) {
      const int got = patchio::Read(in.Get(), oldImage.Get() + done, uint32_t(oldSize - done));
      if (got <= 0) Fail("cannot read " + oldPath.string());
      done += got;
    }
    patchio::Close(in.Release());
    run.readOld = Seconds(start);

    const Clock::time_point decodeStart = Clock::now();
    const size_t produced = ReadBlock(patchPath.c_str(), kHeaderSize) +
                            ReadBlock(patchPath.c_str(), kHeaderSize + control) +
                            ReadBlock(patchPath.c_str(), kHeaderSize + control + diff);
    if (produced < size_t(newSize)) Fail("the blocks hold less than the new file");
    run.decode = Seconds(decodeStart);

    const Clock::time_point writeStart = Clock::now();
    if (!newImage.Allocate(size_t(newSize) + 1)) Fail("out of memory");
    patchio::PrepareDestination(newImage.Get(), uint32_t(newSize));
    // The new file's bytes come from the decoder; one byte per page stands
    // for them here, so that every page is really filled.
    for (int32_t i = 0; i < newSize; i += 4096) newImage.Get()[i] = uint8_t(i >> 12);
    DescriptorOwner out(patchio::OpenForWriting(newPath.c_str()));
    if (out.Get() == -1 || patchio::Write(out.Get(), newImage.Get(), uint32_t(newSize)) != newSize ||
        patchio::Close(out.Release()) != 0) {
      Fail("cannot write " + newPath.string());
    }
    run.writeNew = Seconds(writeStart);
  }
  run.seconds = Seconds(start);
  getrusage(RUSAGE_SELF, &after);
  run.userSeconds = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
  run.systemSeconds = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
  run.peakKiB = peakBefore < 0 ? 0 : StatusKiB("VmHWM:") - peakBefore;
  fs::remove(newPath);
  return run;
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

// Wine sees the host's root as drive Z:.
std::string WinePath(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

struct Applier {
  std::string name;
  fs::path patch;
  std::vector<std::string> command;
};

// Applies the pair's patches `runs` times, the floor and bzip2 alone taken
// right before each engine run and tarn-patch.exe right after it, and prints
// the figures.
void MeasurePair(const std::string& label, const fs::path& oldWork, const fs::path& newFile,
                 const fs::path& tarnPatch, const std::vector<Applier>& others, const std::string& winePatch,
                 const fs::path& out, int runs) {
  const Bytes expected = ReadFile(newFile);
  const Bytes tarnBytes = ReadFile(tarnPatch);
  const size_t triples =
      InflateBlock(&tarnBytes[kHeaderSize], size_t(Field(&tarnBytes[kControlLengthOffset]))) / kTripleSize;
  std::vector<Applier> appliers = {{"tarn-patch (engine)", tarnPatch, {TARN_PATCH, oldWork, out, tarnPatch}}};
  appliers.insert(appliers.end(), others.begin(), others.end());
  if (!winePatch.empty()) {
    appliers.push_back({"tarn-patch.exe under Wine", tarnPatch,
                        {"wine", winePatch, WinePath(oldWork), WinePath(out), WinePath(tarnPatch)}});
  }
  const size_t wine = winePatch.empty() ? 0 : appliers.size() - 1;

  // The host's speed drifts by tens of percent over a minute, so the floor is
  // taken right before each engine run and the ratios are also given per run.
  std::vector<Figures> figures(appliers.size());
  Figures floor, bzip;
  std::vector<double> floorRatios, bzipRatios, wineRatios, readOld, decode, writeNew, inTurns;
  for (int run = 0; run < runs; ++run) {
    bzip.seconds.push_back(BzipAlone(tarnBytes));
    const FloorRun floorRun = Floor(oldWork, tarnPatch, out, tarnBytes);
    floor.Add({floorRun.seconds, floorRun.peakKiB, floorRun.userSeconds, floorRun.systemSeconds});
    readOld.push_back(floorRun.readOld);
    decode.push_back(floorRun.decode);
    writeNew.push_back(floorRun.writeNew);
    inTurns.push_back(DecodeInTurns(tarnPatch.c_str(), tarnBytes));
    for (size_t i = 0; i < appliers.size(); ++i) {
      figures[i].Add(RunChild(appliers[i].command));
      if (run == 0) CheckOutput(out, expected, appliers[i].name.c_str());
      fs::remove(out);
    }
    floorRatios.push_back(figures[0].seconds.back() / floor.seconds.back());
    bzipRatios.push_back(figures[0].seconds.back() / bzip.seconds.back());
    if (wine != 0) wineRatios.push_back(figures[wine].seconds.back() / figures[0].seconds.back());
  }

  const double mib = 1024.0 * 1024.0;
  printf("\n== %s: old %ju bytes, new %zu bytes, %zu triples; best and median of %d runs\n", label.c_str(),
         uintmax_t(fs::file_size(oldWork)), expected.size(), triples, runs);
  printf("%-34s %12s %9s %9s %9s %12s %12s\n", "", "patch bytes", "best s", "median s", "peak MiB",
         "user+sys best", "user+sys med");
  const auto row = [&](const char* name, const Figures& f, uintmax_t bytes) {
    printf("%-34s %12s %9.3f %9.3f ", name, bytes == 0 ? "" : std::to_string(bytes).c_str(), f.Best(),
           Median(f.seconds));
    if (f.peakKiB != 0) printf("%9.1f", double(f.peakKiB) * 1024 / mib); else printf("%9s", "");
    if (!f.userSeconds.empty()) {
      printf(" %7.2f+%.2f %7.2f+%.2f", f.userSeconds[f.Fastest()], f.systemSeconds[f.Fastest()],
             Median(f.userSeconds), Median(f.systemSeconds));
    }
    printf("\n");
  };
  for (size_t i = 0; i < appliers.size(); ++i) {
    row(appliers[i].name.c_str(), figures[i], uintmax_t(fs::file_size(appliers[i].patch)));
    if (i == 0) {
      row("floor (read, bzip2, write)", floor, 0);
      printf("%-34s %12s %9s %9s   read old %.3f, bzip2 %.3f, map+write new %.3f (medians)\n", "", "", "", "",
             Median(readOld), Median(decode), Median(writeNew));
      row("bzip2 alone (memory to sink)", bzip, 0);
    }
  }
  const Figures& engine = figures[0];
  printf("engine / floor: best %.2f, median of runs %.2f, best run %.2f (goal 1.10 or less)\n",
         engine.Best() / floor.Best(), Median(floorRatios),
         *std::min_element(floorRatios.begin(), floorRatios.end()));
  printf("engine / bzip2 alone: best %.2f, median of runs %.2f\n", engine.Best() / bzip.Best(),
         Median(bzipRatios));
  printf("beyond the floor (medians): %+.3f s, of it user %+.3f s, system %+.3f s\n",
         Median(engine.seconds) - Median(floor.seconds), Median(engine.userSeconds) - Median(floor.userSeconds),
         Median(engine.systemSeconds) - Median(floor.systemSeconds));
  printf("  bzip2 in the engine's order, into a sink: %.3f s, %+.3f s on the floor's bzip2 (taking turns);\n"
         "  the rest, %+.3f s: decoding into the image, adding the old bytes, the engine's own work\n",
         Median(inTurns), Median(inTurns) - Median(decode),
         Median(engine.seconds) - Median(floor.seconds) - (Median(inTurns) - Median(decode)));
  if (wine != 0) {
    printf("tarn-patch.exe under Wine / native tarn-patch: best %.2f, median of runs %.2f (goal 1.20 or less)\n",
           figures[wine].Best() / engine.Best(), Median(wineRatios));
  }
  // The engine streams both files: its peak must not follow their sizes.
  printf("engine peak: %.1f MiB for old + new = %.1f MiB (goal: 16 MiB beyond the bzip2 decoders' state)\n",
         double(engine.peakKiB) / 1024, (double(fs::file_size(oldWork)) + double(expected.size())) / mib);
  if (wine != 0) printf("tarn-patch.exe under Wine peak: %.1f MiB\n", double(figures[wine].peakKiB) / 1024);
}

// xorshift64*: the same edited pair on every machine.
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  int64_t Between(int64_t low, int64_t high) { return low + int64_t(Next() % uint64_t(high - low + 1)); }
  void Fill(uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(Next() >> 32);
  }

 private:
  uint64_t state_;
};

// One bzip2 stream at level 9, fed in pieces, into memory.
class Compressor {
 public:
  Compressor() {
    memset(&stream_, 0, sizeof stream_);
    if (BZ2_bzCompressInit(&stream_, 9, 0, 0) != BZ_OK) Fail("BZ2_bzCompressInit");
  }
  // libbzip2 refuses a run that makes no progress, as one of nothing does.
  void Add(const uint8_t* data, size_t size) {
    if (size != 0) Run(data, size, BZ_RUN, BZ_RUN_OK);
  }
  Bytes Finish() {
    Run(nullptr, 0, BZ_FINISH, BZ_STREAM_END);
    BZ2_bzCompressEnd(&stream_);
    return out_;
  }

 private:
  void Run(const uint8_t* data, size_t size, int action, int done) {
    stream_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    stream_.avail_in = unsigned(size);
    int status;
    do {
      char chunk[1 << 16];
      stream_.next_out = chunk;
      stream_.avail_out = sizeof chunk;
      status = BZ2_bzCompress(&stream_, action);
      if (status < 0) Fail("BZ2_bzCompress");
      out_.insert(out_.end(), chunk, chunk + (sizeof chunk - stream_.avail_out));
    } while (action == BZ_FINISH ? status != done : stream_.avail_in > 0);
  }
  bz_stream stream_;
  Bytes out_;
};

// An old file of noise and a new one made from it the way a patch for a large
// game archive runs: about every MiB a few bytes edited, a few hundred bytes
// inserted, a short move of the old position either way. The patch is those
// triples, built here as they are made; nothing needs tarn-diff's index.
void MakeEditedPair(size_t size, const fs::path& oldPath, const fs::path& newPath, const fs::path& patchPath) {
  Sequence random(3);
  Bytes old(size);
  random.Fill(old.data(), old.size());
  WriteFile(oldPath, old);
  FILE* out = fopen((newPath.string() + ".partial").c_str(), "wb");
  if (out == nullptr) Fail("cannot write " + newPath.string());
  Compressor control, diff, extra;
  Bytes diffBytes, newBytes, extraBytes;
  int64_t oldPosition = 0, newSize = 0;
  while (oldPosition < int64_t(size)) {
    int64_t diffLength = random.Between(1 << 20, (1 << 20) + (1 << 16));
    int64_t extraLength = random.Between(0, 512), seek = random.Between(-4096, 4096);
    if (oldPosition + diffLength >= int64_t(size)) {
      diffLength = int64_t(size) - oldPosition;
      extraLength = 0;
      seek = 0;
    }
    diffBytes.assign(size_t(diffLength), 0);
    for (int edit = 0; edit < 16; ++edit) diffBytes[size_t(random.Between(0, diffLength - 1))] = uint8_t(random.Next() | 1);
    newBytes.resize(size_t(diffLength));
    for (size_t i = 0; i < newBytes.size(); ++i) newBytes[i] = uint8_t(old[size_t(oldPosition) + i] + diffBytes[i]);
    extraBytes.resize(size_t(extraLength));
    random.Fill(extraBytes.data(), extraBytes.size());
    uint8_t triple[kTripleSize];
    patchformat::EncodeInteger(diffLength, triple);
    patchformat::EncodeInteger(extraLength, triple + patchformat::kIntegerSize);
    patchformat::EncodeInteger(seek, triple + 2 * patchformat::kIntegerSize);
    control.Add(triple, sizeof triple);
    diff.Add(diffBytes.data(), diffBytes.size());
    extra.Add(extraBytes.data(), extraBytes.size());
    if (fwrite(newBytes.data(), 1, newBytes.size(), out) != newBytes.size() ||
        fwrite(extraBytes.data(), 1, extraBytes.size(), out) != extraBytes.size()) {
      Fail("cannot write " + newPath.string());
    }
    newSize += diffLength + extraLength;
    oldPosition += diffLength + seek;
  }
  if (fclose(out) != 0) Fail("cannot write " + newPath.string());
  if (newSize > INT32_MAX) Fail("the edited pair's new file is too large for the format");
  const Bytes blocks[3] = {control.Finish(), diff.Finish(), extra.Finish()};
  Bytes patch(kHeaderSize);
  memcpy(patch.data(), patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic);
  patchformat::EncodeInteger(int64_t(blocks[0].size()), &patch[kControlLengthOffset]);
  patchformat::EncodeInteger(int64_t(blocks[1].size()), &patch[kDiffLengthOffset]);
  patchformat::EncodeInteger(newSize, &patch[kNewSizeOffset]);
  for (const Bytes& block : blocks) patch.insert(patch.end(), block.begin(), block.end());
  WriteFile(patchPath, patch);
  fs::rename(newPath.string() + ".partial", newPath);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mebibytes = 256, editedMebibytes = 0;
  int runs = 5, editedRuns = 1;
  const char* home = getenv("HOME");
  fs::path cache = fs::path(home != nullptr ? home : "/tmp") / ".cache/tarn-updater/bench";
  fs::path work;
  std::string pairName = "libxul", winePatch, wineCrc, wineSha256;
  fs::path pairs = fs::path(home != nullptr ? home : "/tmp") / ".cache/tarn-updater/pairs";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size") mebibytes = size_t(atol(argv[i + 1]));
    else if (option == "--runs") runs = std::max(1, atoi(argv[i + 1]));
    else if (option == "--cache") cache = argv[i + 1];
    else if (option == "--work") work = argv[i + 1];
    else if (option == "--pair") pairName = argv[i + 1];
    else if (option == "--pairs") pairs = argv[i + 1];
    else if (option == "--wine-patch") winePatch = argv[i + 1];
    else if (option == "--wine-crc") wineCrc = argv[i + 1];
    else if (option == "--wine-sha256") wineSha256 = argv[i + 1];
    else if (option == "--edited") editedMebibytes = size_t(atol(argv[i + 1]));
    else if (option == "--edited-runs") editedRuns = std::max(1, atoi(argv[i + 1]));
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

  const fs::path out = work / "out";
  // The generated pair, its patches made by the three tools.
  if (mebibytes != 0) {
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
    const fs::path oldWork = work / "old";
    fs::copy_file(oldFile, oldWork, fs::copy_options::overwrite_existing);
    fs::path patches[3];
    for (int i = 0; i < 3; ++i) {
      patches[i] = work / makers[i].patch.filename();
      fs::copy_file(makers[i].patch, patches[i], fs::copy_options::overwrite_existing);
    }
    const std::vector<Applier> others = {
        {"xdelta3 -d", patches[1], {"xdelta3", "-d", "-f", "-B", window, "-s", oldWork, patches[1], out}},
        {"zstd -d --patch-from", patches[2],
         {"zstd", "-q", "-d", "-f", "--long=30", "--patch-from=" + oldWork.string(), patches[2], "-o", out}},
    };
    MeasurePair("generated " + std::to_string(mebibytes) + " MiB pair", oldWork, newFile, patches[0], others,
                winePatch, out, runs);
    fs::remove(oldWork);
    for (const fs::path& patch : patches) fs::remove(patch);
  }

  // A real pair: many short matches, so many triples.
  const fs::path pairOld = pairs / pairName / "old", pairNew = pairs / pairName / "new";
  if (pairName != "none" && fs::exists(pairOld) && fs::exists(pairNew)) {
    const fs::path pairPatch = cache / ("pair-" + pairName + ".bsdiff");
    if (!fs::exists(pairPatch)) {
      const ChildRun made = RunChild({TARN_DIFF, pairOld, pairNew, pairPatch.string() + ".partial"});
      fs::rename(pairPatch.string() + ".partial", pairPatch);
      printf("made %s in %.1f s\n", pairPatch.filename().c_str(), made.seconds);
    }
    const fs::path pairOldWork = work / (pairName + ".old"), pairPatchWork = work / pairPatch.filename();
    fs::copy_file(pairOld, pairOldWork, fs::copy_options::overwrite_existing);
    fs::copy_file(pairPatch, pairPatchWork, fs::copy_options::overwrite_existing);
    MeasurePair("real pair " + pairName + " (" + (pairs / pairName).string() + ")", pairOldWork, pairNew,
                pairPatchWork, {}, winePatch, out, runs);
    fs::remove(pairOldWork);
    fs::remove(pairPatchWork);
  } else if (pairName != "none") {
    printf("\nno real pair %s in %s (scripts/fetch-pairs.sh fetches it)\n", pairName.c_str(), pairs.c_str());
  }

  if (editedMebibytes != 0) {
    const std::string editedTag = std::to_string(editedMebibytes) + "M";
    const fs::path editedOld = cache / ("edited-old-" + editedTag + ".bin"),
                   editedNew = cache / ("edited-new-" + editedTag + ".bin"),
                   editedPatch = cache / ("edited-" + editedTag + ".bsdiff");
    if (!fs::exists(editedOld) || !fs::exists(editedNew) || !fs::exists(editedPatch)) {
      printf("generating the edited %zu MiB pair and its patch in %s\n", editedMebibytes, cache.c_str());
      fflush(stdout);
      const Clock::time_point start = Clock::now();
      MakeEditedPair(editedMebibytes << 20, editedOld, editedNew, editedPatch);
      printf("made in %.1f s\n", Seconds(start));
    }
    const fs::path editedOldWork = work / "edited.old", editedPatchWork = work / editedPatch.filename();
    fs::copy_file(editedOld, editedOldWork, fs::copy_options::overwrite_existing);
    fs::copy_file(editedPatch, editedPatchWork, fs::copy_options::overwrite_existing);
    MeasurePair("edited " + editedTag + "iB pair (patch built by hand)", editedOldWork, editedNew, editedPatchWork,
                {}, winePatch, out, editedRuns);
    fs::remove(editedOldWork);
    fs::remove(editedPatchWork);
  }

  if (!wineCrc.empty() && mebibytes != 0) {
    // FileCrc32 as the updater runs it, on a file in the page cache.
    const fs::path crcFile = work / "crc.bin";
    fs::copy_file(oldFile, crcFile, fs::copy_options::overwrite_existing);
    printf("\nFileCrc32 under Wine (%s):\n", crcFile.c_str());
    fflush(stdout);
    RunChild({"wine", wineCrc, WinePath(crcFile), "5"});
    fs::remove(crcFile);
  }

  if (!wineSha256.empty() && mebibytes != 0) {
    // SHA-256 as a signed update's check hashes the shipped files (goal: 150 MB/s).
    const fs::path hashFile = work / "sha256.bin";
    fs::copy_file(oldFile, hashFile, fs::copy_options::overwrite_existing);
    printf("\nSHA-256 under Wine (%s):\n", hashFile.c_str());
    fflush(stdout);
    RunChild({"wine", wineSha256, WinePath(hashFile), "5"});
    fs::remove(hashFile);
  }

  fs::remove_all(work);
  return 0;
}
