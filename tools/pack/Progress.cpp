#include "tools/pack/Progress.h"

#include <algorithm>
#include <cmath>

#include "tools/ToolText.h"

namespace {

// A live line redrawn more often than this only flickers.
constexpr double kLiveSeconds = 0.25;
// Before either, the rate says little of what is left.
constexpr double kEstimateAfterSeconds = 3;
constexpr uint64_t kEstimateAfterPercent = 1;

// A patch's share of time, as measured natively on 15 cores: before the
// first byte was matched (the two files read, the old one's suffix sort)
// 19.5 s of 23 s for a 256 MB pair and 22 s of 24 s for a 150 MB one;
// matching 1.5 s and 0.2 s; coding and the engine's check the rest.
constexpr double kIndexShare = 0.8;
constexpr double kMatchShare = 0.1;
constexpr double kCodeShare = 0.1;

std::string Fixed(const char* format, double value) {
  char text[32];
  snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

double EstimateRemaining(uint64_t bytesDone, uint64_t bytes, double elapsedSeconds) {
  if (bytesDone == 0 || elapsedSeconds <= 0 || bytesDone > bytes) return -1;
  if (elapsedSeconds < kEstimateAfterSeconds && bytesDone * 100 < bytes * kEstimateAfterPercent)
    return -1;
  return elapsedSeconds * double(bytes - bytesDone) / double(bytesDone);
}

std::string SizeText(uint64_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
  const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = double(bytes) / 1024;
  size_t unit = 0;
  // 1023.96 MiB would round up to "1024.0 MiB": shown as 1.0 GiB instead.
  while (value >= 1023.95 && unit + 1 < sizeof units / sizeof units[0]) value /= 1024, ++unit;
  return Fixed("%.1f ", value) + units[unit];
}

std::string DurationText(double seconds) {
  const uint64_t whole = seconds > 0 ? uint64_t(seconds + 0.5) : 0;
  const uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  char text[48];
  if (hours > 0)
    snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
             static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
  else
    snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
             static_cast<unsigned long long>(rest));
  return text;
}

std::string ProgressText(const ProgressCounts& counts) {
  std::string text = std::to_string(counts.filesDone) + " of " + std::to_string(counts.files) +
                     " files, " + SizeText(counts.bytesDone) + " of " + SizeText(counts.bytes) +
                     ", " + DurationText(counts.elapsedSeconds);
  if (counts.remainingSeconds >= 0)
    text += ", about " + DurationText(counts.remainingSeconds) + " left";
  return text;
}

std::string ProgressJson(const ProgressCounts& counts) {
  return "{\"event\":\"progress\",\"filesDone\":" + std::to_string(counts.filesDone) +
         ",\"files\":" + std::to_string(counts.files) +
         ",\"bytesDone\":" + std::to_string(counts.bytesDone) +
         ",\"bytes\":" + std::to_string(counts.bytes) +
         ",\"elapsedSeconds\":" + Fixed("%.1f", counts.elapsedSeconds) + ",\"remainingSeconds\":" +
         (counts.remainingSeconds >= 0 ? Fixed("%.0f", std::ceil(counts.remainingSeconds))
                                       : std::string("null")) +
         "}";
}

void FileProgress::StartPart(bool matching) {
  make.matched = 0;
  make.coded = 0;
  patching = matching;
}

void FileProgress::EndPart() {
  // Counts first: a reader between the two sees a dip, which the line does
  // not show (it never goes back), rather than a part counted twice.
  make.matched = 0;
  make.coded = 0;
  ++partsDone;
  if (partsDone > parts) parts = partsDone.load();
}

uint64_t FileProgress::Done() const {
  const uint64_t total = size, whole = std::max<uint64_t>(total, 1);
  const double matched = double(std::min<uint64_t>(make.matched, whole)) / double(whole);
  const double coded = double(std::min<uint64_t>(make.coded, whole)) / double(whole);
  // The old file's index is built in one step no count comes from; the
  // first bytes matched say it is done.
  const double part =
      patching ? (make.matched > 0 ? kIndexShare : 0) + kMatchShare * matched + kCodeShare * coded
               : coded;
  const unsigned of = std::max(1u, parts.load());
  const double done = (double(std::min(partsDone.load(), of)) + std::min(part, 1.0)) / of;
  // Its last bytes count when the file is done, checked and in place.
  return std::min(total - std::min<uint64_t>(total, 1), uint64_t(done * double(total)));
}

Progress::Progress(const ProgressSettings& settings, const std::vector<uint64_t>& sizes)
    : settings_(settings), files_(new FileProgress[sizes.size()]), done_(sizes.size()),
      count_(sizes.size()), start_(std::chrono::steady_clock::now()) {
  if (settings_.stream == nullptr) settings_.style = ProgressStyle::kNone;
  for (size_t i = 0; i < sizes.size(); ++i) {
    files_[i].size = sizes[i];
    bytes_ += sizes[i];
  }
  if (settings_.style != ProgressStyle::kNone) sampler_ = std::thread([this] { Sample(); });
}

Progress::~Progress() { Finish(); }

ProgressCounts Progress::Counts() const {
  ProgressCounts counts;
  counts.files = count_;
  counts.bytes = bytes_;
  counts.filesDone = filesDone_;
  counts.bytesDone = bytesDone_;
  for (size_t i = 0; i < count_; ++i)
    if (!done_[i]) counts.bytesDone += files_[i].Done();
  counts.elapsedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  counts.remainingSeconds =
      EstimateRemaining(counts.bytesDone, counts.bytes, counts.elapsedSeconds);
  return counts;
}

void Progress::FileDone(size_t index, const std::string& event) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!done_[index]) {
    done_[index] = true;
    ++filesDone_;
    bytesDone_ += files_[index].size;
  }
  if (!event.empty() && settings_.style == ProgressStyle::kJson)
    PrintText(settings_.stream, event + "\n");
  // The line moves on at once on a terminal, where a file's end is seen.
  if (settings_.style == ProgressStyle::kLive) Show();
}

void Progress::Say(FILE* stream, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  Clear();
  PrintText(stream, text);
  fflush(stream);
}

void Progress::Finish() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (finished_) return;
    finished_ = true;
  }
  wake_.notify_all();
  if (sampler_.joinable()) sampler_.join();
  std::lock_guard<std::mutex> guard(lock_);
  if (settings_.style == ProgressStyle::kPlain || settings_.style == ProgressStyle::kJson)
    Show();
  Clear();
}

void Progress::Show() {
  ProgressCounts counts = Counts();
  // A file found to need one more part (shipped whole after its patches)
  // weighs its parts anew: the line holds where it was until it is passed.
  counts.bytesDone = shownBytes_ = std::max(shownBytes_, counts.bytesDone);
  counts.remainingSeconds =
      EstimateRemaining(counts.bytesDone, counts.bytes, counts.elapsedSeconds);
  switch (settings_.style) {
    case ProgressStyle::kNone:
      return;
    case ProgressStyle::kJson:
      PrintText(settings_.stream, ProgressJson(counts) + "\n");
      break;
    case ProgressStyle::kPlain:
      PrintText(settings_.stream, ProgressText(counts) + "\n");
      break;
    case ProgressStyle::kLive: {
      // Spaces wipe what a longer line before left behind.
      const std::string text = ProgressText(counts);
      PrintText(settings_.stream,
                "\r" + text + std::string(lastWidth_ > text.size() ? lastWidth_ - text.size() : 0, ' '));
      lastWidth_ = text.size();
      break;
    }
  }
  fflush(settings_.stream);
}

void Progress::Clear() {
  if (settings_.style != ProgressStyle::kLive || lastWidth_ == 0) return;
  PrintText(settings_.stream, "\r" + std::string(lastWidth_, ' ') + "\r");
  fflush(settings_.stream);
  lastWidth_ = 0;
}

void Progress::Sample() {
  const double seconds =
      settings_.style == ProgressStyle::kLive ? kLiveSeconds : std::max(settings_.seconds, 0.01);
  const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  std::unique_lock<std::mutex> guard(lock_);
  // A run shorter than one interval shows only its last line, from Finish.
  while (!wake_.wait_for(guard, every, [this] { return finished_; })) Show();
}
