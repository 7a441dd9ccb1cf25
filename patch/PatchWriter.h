#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/Progress.h"

// Builds patches in either format: used by tarn-diff and tarn-pack, by the
// engine's tests to make fixtures, and by the fuzzer's seed corpus.
namespace patchwriter {

enum class PatchFormat { kBsdiff40, kZstd };

// The level the tools code each format's blocks at.
constexpr int kBzip2Level = 9;
constexpr int kZstdLevel = 19;
constexpr int ToolLevel(PatchFormat format) {
  return format == PatchFormat::kZstd ? kZstdLevel : kBzip2Level;
}

// The format's coder, as a failure names it: "zstd" or "bzip2".
const char* CoderName(PatchFormat format);

// The tools' --format values: "zstd" or "bsdiff40". False for anything else.
bool ParsePatchFormat(const std::string& text, PatchFormat& format);

// One bzip2 stream holding `size` bytes. False if the encoder fails.
bool CompressBlock(const unsigned char* data, size_t size, int level,
                   std::vector<unsigned char>& out);

// A zstd frame longer than this is coded in jobs of this many bytes side by
// side on worker threads, each job with the window before it as its history.
// The frame's bytes depend on the job size, so it is fixed here rather than
// left to libzstd, whose default follows the level's parameters.
constexpr size_t kZstdJobSize = size_t(16) << 20;

// One zstd frame holding `size` bytes, its content size in the frame header,
// its window within what the engine accepts, coded in jobs of kZstdJobSize on
// workers shared by the whole process (CoderWorkers). Its bytes depend on the
// input, the level and the job size alone: the same on every machine whatever
// the number of cores or of jobs. False if it fails.
// `progress`, when given, has its `coded` count moved on as the frame's
// jobs go, the frame's bytes the same.
bool CompressZstdFrame(const unsigned char* data, size_t size, int level,
                       std::vector<unsigned char>& out, MakeProgress* progress = nullptr);

// The same in jobs of `jobSize` bytes on `workers` threads of its own (at
// least one), for the tests and benchmarks.
bool CompressZstdFrame(const unsigned char* data, size_t size, int level, size_t jobSize,
                       unsigned workers, std::vector<unsigned char>& out,
                       MakeProgress* progress = nullptr);

// The most memory one worker holds while it codes a job of kZstdJobSize at
// `level`: its coder's tables, the job's input and its output.
uint64_t ZstdWorkerMemory(int level);

// How many bytes of workers' memory a frame may take per byte it codes.
constexpr uint64_t kZstdWorkerMemoryPerByte = 4;

struct PatchTriple {
  int64_t diffLength;   // bytes added onto the old file
  int64_t extraLength;  // bytes copied as they are
  int64_t oldSeek;      // move of the old position afterwards
};

// What a patch says before compression.
struct PatchContent {
  std::vector<PatchTriple> triples;
  std::vector<unsigned char> diff;
  std::vector<unsigned char> extra;
  int64_t newSize = 0;
};

// Header plus the three compressed blocks, compressed side by side on their
// own threads since the coder is the slow part of making a large patch.
// `level` is the coder's: bzip2's 1-9 or zstd's 1-22. `progress`, when
// given, counts the blocks' bytes as they are coded: a frame of several jobs
// as its jobs go, any other block once it is done.
bool AssemblePatch(const PatchContent& content, PatchFormat format, int level,
                   std::vector<unsigned char>& patch, MakeProgress* progress = nullptr);

// A BSDIFF40 patch at bzip2 level `level`: the engine's fixtures.
inline bool AssemblePatch(const PatchContent& content, int level, std::vector<unsigned char>& patch) {
  return AssemblePatch(content, PatchFormat::kBsdiff40, level, patch);
}

}  // namespace patchwriter
