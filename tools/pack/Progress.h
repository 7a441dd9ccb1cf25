#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "patch/Progress.h"

// How far a run is, for a person or a program: on a terminal one line
// rewritten in place; otherwise a plain line now and then (a log keeps each
// one); with --json one object per line; or nothing.
enum class ProgressStyle { kNone, kLive, kPlain, kJson };

// Where progress goes and how often: `seconds` between two plain lines or
// two JSON lines (a live line is redrawn a few times a second).
struct ProgressSettings {
  ProgressStyle style = ProgressStyle::kNone;
  FILE* stream = nullptr;
  double seconds = 5;
};

// One moment's counts, as both the line and the JSON show them.
struct ProgressCounts {
  size_t filesDone = 0, files = 0;
  uint64_t bytesDone = 0, bytes = 0;
  double elapsedSeconds = 0;
  double remainingSeconds = -1;  // below 0: not known yet
};

// What is left at the rate so far: known once a few seconds have gone or 1 %
// of the bytes is done, as a guess from the first moments swings widely.
double EstimateRemaining(uint64_t bytesDone, uint64_t bytes, double elapsedSeconds);

// "812 bytes", "14.6 KiB", "1.2 GiB".
std::string SizeText(uint64_t bytes);
// "0:07", "12:45", "3:02:10".
std::string DurationText(double seconds);
// "3 of 40 files, 120.5 MiB of 1.2 GiB, 0:12, about 1:05 left".
std::string ProgressText(const ProgressCounts& counts);
// {"event":"progress",...} without its line's end.
std::string ProgressJson(const ProgressCounts& counts);

// How far one file's packing is, written by the job packing it. The file is
// made in parts: each patch made, or the whole file coded. A patch's part is
// the old file's index (8 tenths of it, known done once matching has begun),
// its matching (`make.matched` of the new size) and its coding (`make.coded`
// of about the new size), a tenth each; a whole file's part is its coding.
struct FileProgress {
  std::atomic<uint64_t> size{0};
  std::atomic<unsigned> parts{1};
  std::atomic<unsigned> partsDone{0};
  std::atomic<bool> patching{false};
  patchwriter::MakeProgress make;

  // A part begins (a patch when `matching`), its counts from nothing.
  void StartPart(bool matching);
  void EndPart();
  // The file's bytes counted done so far, short of its size.
  uint64_t Done() const;
};

class Progress {
 public:
  Progress(const ProgressSettings& settings, const std::vector<uint64_t>& sizes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  FileProgress& File(size_t index) { return files_[index]; }
  // File `index` is done; `event`, when not empty, is its JSON line.
  void FileDone(size_t index, const std::string& event = std::string());
  // Any other text while progress is shown: the live line is cleared first.
  void Say(FILE* stream, const std::string& text);
  // The last counts (plain and JSON), the live line cleared; nothing after.
  void Finish();

  ProgressCounts Counts() const;

 private:
  void Show();  // with lock_ held
  void Clear();          // with lock_ held
  void Sample();

  ProgressSettings settings_;
  std::unique_ptr<FileProgress[]> files_;
  std::vector<bool> done_;
  size_t count_ = 0, filesDone_ = 0;
  uint64_t bytes_ = 0, bytesDone_ = 0;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool finished_ = false;
  size_t lastWidth_ = 0;
  uint64_t shownBytes_ = 0;
  std::thread sampler_;
};
