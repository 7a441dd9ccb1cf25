#include "patch/LargeDiff.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "patch/ByteSource.h"
#include "patch/LongMatches.h"
#include "patch/Matching.h"
#include "patch/Progress.h"
#include "patch/SuffixArray.h"

namespace patchwriter {

ContentCollector::ContentCollector(PatchContent& content, int64_t newSize) : content_(content) {
  content_ = PatchContent();
  content_.newSize = newSize;
}

bool ContentCollector::Triple(const PatchTriple& triple) {
  content_.triples.push_back(triple);
  return true;
}

bool ContentCollector::Diff(const unsigned char* data, size_t size) {
  content_.diff.insert(content_.diff.end(), data, data + size);
  return true;
}

bool ContentCollector::Extra(const unsigned char* data, size_t size) {
  content_.extra.insert(content_.extra.end(), data, data + size);
  return true;
}

namespace {

// New bytes [newStart, newStart + length) from the old bytes at oldStart
// onwards, in the whole files' positions.
struct FileStretch {
  uint64_t newStart;
  uint64_t length;
  int64_t oldStart;
};

// A worker's own needs beside its region, window and array: the search's
// read buffer, the array's table of prefixes, the stretches.
constexpr uint64_t kWorkerFixed = uint64_t(4) << 20;

size_t WidestWindow(const TwoStageSizes& sizes, size_t regionBytes) {
  // Twice the region: room for what was inserted or moved a little, while
  // the short matches every file has all over (headers, padding) do not
  // stretch the window to its largest.
  const size_t widest = std::max<size_t>(sizes.window, 2 * sizes.margin + 1) - 2 * sizes.margin;
  return std::min(widest, 2 * regionBytes);
}

// The old window of one region of the new file: where most of its long
// matches' bytes point, within the widest window, widened by the margin. A
// region with none is matched against the old bytes at the same share of
// the file.
void ChooseWindow(const std::vector<LongMatch>& matches, uint64_t regionBegin, size_t regionBytes,
                  uint64_t oldSize, uint64_t newSize, const TwoStageSizes& sizes, uint64_t& start,
                  size_t& length) {
  const size_t span = WidestWindow(sizes, regionBytes);
  uint64_t lo = 0, hi = 0;
  if (matches.empty()) {
    const uint64_t at = uint64_t(double(regionBegin) / double(std::max<uint64_t>(newSize, 1)) *
                                 double(oldSize));
    lo = std::min(at, oldSize);
    hi = std::min(oldSize, lo + std::min(span, regionBytes));
  } else {
    std::vector<LongMatch> byOld = matches;
    std::sort(byOld.begin(), byOld.end(), [](const LongMatch& a, const LongMatch& b) {
      return a.oldStart != b.oldStart ? a.oldStart < b.oldStart : a.newStart < b.newStart;
    });
    // The run of matches, by old position, within `span` holding the most
    // bytes; the first such run on a tie.
    uint64_t best = 0, bytes = 0;
    size_t first = 0;
    for (size_t last = 0; last < byOld.size(); ++last) {
      bytes += byOld[last].length;
      while (byOld[last].oldStart + byOld[last].length - byOld[first].oldStart > span &&
             first < last)
        bytes -= byOld[first++].length;
      if (bytes > best) {
        best = bytes;
        lo = byOld[first].oldStart;
        hi = std::min(lo + span, byOld[last].oldStart + byOld[last].length);
      }
    }
  }
  start = lo - std::min<uint64_t>(lo, sizes.margin);
  length = size_t(std::min(oldSize, hi + sizes.margin) - start);
}

// The parts of the long matches that no stretch covers, as stretches of
// their own: what lies outside the region's window. Offsets here are the
// old file's position less the region's.
void AddUncovered(const std::vector<LongMatch>& matches, std::vector<Stretch>& stretches) {
  std::vector<Stretch> merged;
  size_t next = 0;
  const auto addPart = [&](size_t from, size_t to, const LongMatch& m) {
    if (to >= from + 32)
      merged.push_back({from, to - from, int64_t(m.oldStart) - int64_t(m.newStart)});
  };
  for (const LongMatch& m : matches) {
    size_t at = m.newStart;
    const size_t end = m.newStart + m.length;
    while (at < end) {
      while (next < stretches.size() && stretches[next].newStart + stretches[next].length <= at)
        merged.push_back(stretches[next++]);
      if (next < stretches.size() && stretches[next].newStart <= at) {
        at = stretches[next].newStart + stretches[next].length;
        continue;
      }
      const size_t to = next < stretches.size() ? std::min(end, stretches[next].newStart) : end;
      addPart(at, to, m);
      at = to;
    }
  }
  while (next < stretches.size()) merged.push_back(stretches[next++]);
  stretches = std::move(merged);
}

// One region's share of the patch, kept until the regions before it are
// handed on.
struct RegionContent {
  std::vector<FileStretch> stretches;
  std::vector<unsigned char> diff;
  std::vector<unsigned char> extra;
  uint64_t held = 0;  // of the budget, until handed on
  bool done = false;
  LargeDiffResult result = LargeDiffResult::kDone;
};

class LargeMatch {
 public:
  LargeMatch(ByteSource& oldFile, ByteSource& newFile, const CostModel& model,
             const LargeDiffOptions& options)
      : old_(oldFile), new_(newFile), model_(model), options_(options),
        sizes_(options.sizes), oldSize_(oldFile.Size()), newSize_(newFile.Size()) {
    sizes_.region = std::max<size_t>(sizes_.region, 1);
    regions_.resize(size_t(std::max<uint64_t>(1, (newSize_ + sizes_.region - 1) / sizes_.region)));
  }

  LargeDiffResult Run(ContentSink& sink) {
    if (!anchors_.Build(old_)) return LargeDiffResult::kNoMemory;
    unsigned wanted = sizes_.threads;
    if (wanted == 0) wanted = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (size_t t = 0; t < std::min<size_t>(wanted, regions_.size()); ++t)
      workers.emplace_back([this] { Work(); });
    const LargeDiffResult result = HandOn(sink);
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers) worker.join();
    return result;
  }

 private:
  // The regions in order, each as soon as it is done.
  LargeDiffResult HandOn(ContentSink& sink) {
    uint64_t newAt = 0;       // the end of the last stretch
    int64_t pendingDiff = 0;  // the stretch whose triple waits for the next one's start
    int64_t oldEnd = 0;
    int64_t extraBytes = 0;  // new bytes since it
    for (size_t r = 0; r < regions_.size(); ++r) {
      RegionContent region;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return regions_[r].done; });
        region = std::move(regions_[r]);
      }
      LargeDiffResult result = region.result;
      if (result == LargeDiffResult::kDone) {
        for (const FileStretch& s : region.stretches) {
          extraBytes += int64_t(s.newStart - newAt);
          if (pendingDiff > 0 && extraBytes == 0 && s.oldStart == oldEnd) {
            pendingDiff += int64_t(s.length);  // one cut at a region's end
          } else {
            if (!sink.Triple({pendingDiff, extraBytes, s.oldStart - oldEnd}))
              result = LargeDiffResult::kSinkFailed;
            pendingDiff = int64_t(s.length);
            extraBytes = 0;
          }
          oldEnd = s.oldStart + int64_t(s.length);
          newAt = s.newStart + s.length;
        }
        if (!sink.Diff(region.diff.data(), region.diff.size()) ||
            !sink.Extra(region.extra.data(), region.extra.size()))
          result = LargeDiffResult::kSinkFailed;
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        inUse_ -= region.held;
        handedOn_ = r + 1;
      }
      changed_.notify_all();
      if (result != LargeDiffResult::kDone) return result;
    }
    extraBytes += int64_t(newSize_ - newAt);
    if (!sink.Triple({pendingDiff, extraBytes, 0})) return LargeDiffResult::kSinkFailed;
    return LargeDiffResult::kDone;
  }

  void Work() {
    for (;;) {
      size_t r;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stop_ || next_ == regions_.size()) return;
        r = next_++;
      }
      const uint64_t begin = uint64_t(r) * sizes_.region;
      const size_t length = size_t(std::min<uint64_t>(sizes_.region, newSize_ - begin));
      const uint64_t most = RegionMemory(sizes_, oldSize_, length);
      {
        // The region the others wait for always starts: the finished ones
        // behind it hold their part of the budget until it is handed on.
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return stop_ || r == handedOn_ || inUse_ + most <= options_.memory; });
        if (stop_) return;
        inUse_ += most;
      }
      RegionContent content;
      uint64_t held = most;
      content.result = Match(begin, length, held, content);
      content.held = content.diff.size() + content.extra.size() +
                     content.stretches.size() * sizeof(FileStretch);
      if (content.result != LargeDiffResult::kDone) {
        content.stretches = {};
        content.diff = {};
        content.extra = {};
        content.held = 0;
      }
      if (options_.progress != nullptr) options_.progress->matched += length;
      {
        std::lock_guard<std::mutex> guard(lock_);
        inUse_ = inUse_ - held + content.held;
        content.done = true;
        regions_[r] = std::move(content);
      }
      changed_.notify_all();
    }
  }

  // Gives back what the region's worker reserved beyond `needed`, once it
  // knows what it holds: another region can start beside it.
  void Keep(uint64_t& held, uint64_t needed) {
    if (needed >= held) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      inUse_ -= held - needed;
    }
    held = needed;
    changed_.notify_all();
  }

  LargeDiffResult Match(uint64_t begin, size_t length, uint64_t& reserved, RegionContent& content) {
    std::unique_ptr<unsigned char[]> region(new (std::nothrow) unsigned char[std::max<size_t>(length, 1)]);
    if (!region) return LargeDiffResult::kNoMemory;
    if (!new_.ReadAt(begin, region.get(), length)) return LargeDiffResult::kReadFailed;
    std::vector<LongMatch> matches;
    if (!anchors_.Find(region.get(), length, old_, matches)) return LargeDiffResult::kReadFailed;
    uint64_t start = 0;
    size_t windowBytes = 0;
    ChooseWindow(matches, begin, length, oldSize_, newSize_, sizes_, start, windowBytes);

    // Old bytes held while the region's pieces are written out.
    std::vector<std::unique_ptr<unsigned char[]>> held;
    std::vector<Piece> pieces;
    std::vector<GapWindow> gaps = GapWindows(matches, length);
    uint64_t gapBytes = 0;
    for (const GapWindow& gap : gaps) gapBytes += gap.oldLength;
    LargeDiffResult result;
    const bool betweenMatches = !matches.empty() && gapBytes <= windowBytes / 4;
    Keep(reserved, 5 * (betweenMatches ? gapBytes : windowBytes) + 2 * uint64_t(length) +
                   length / 4 + kWorkerFixed);
    if (betweenMatches) {
      // Nearly all of the region is long matches: only what lies between
      // them is matched, each gap against the old bytes its neighbours
      // point to, a small array each rather than one of the whole window.
      for (const LongMatch& m : matches)
        pieces.push_back({m.newStart, m.length, int64_t(m.oldStart), nullptr});
      for (const GapWindow& gap : gaps) {
        result = MatchAgainst(region.get(), gap.newStart, gap.newEnd, gap.oldStart, gap.oldLength,
                              held, pieces);
        if (result != LargeDiffResult::kDone) return result;
      }
      std::sort(pieces.begin(), pieces.end(),
                [](const Piece& a, const Piece& b) { return a.newStart < b.newStart; });
    } else {
      result = MatchAgainst(region.get(), 0, length, start, windowBytes, held, pieces);
      if (result != LargeDiffResult::kDone) return result;
      // The long matches' parts that no stretch covers: outside the window.
      std::vector<Stretch> stretches;
      for (const Piece& p : pieces)
        stretches.push_back({p.newStart, p.length, p.oldStart - int64_t(p.newStart)});
      const unsigned char* window = held.front().get();
      AddUncovered(matches, stretches);
      pieces.clear();
      for (const Stretch& s : stretches) {
        const int64_t oldStart = int64_t(s.newStart) + s.offset;
        const int64_t inWindow = oldStart - int64_t(start);
        const bool matched = inWindow >= 0 && uint64_t(inWindow) + s.length <= windowBytes;
        pieces.push_back({s.newStart, s.length, oldStart, matched ? window + inWindow : nullptr});
      }
    }
    Write(begin, region.get(), length, pieces, content);
    return LargeDiffResult::kDone;
  }

  // New bytes [newStart, newStart + length) of a region from the old bytes
  // at oldStart on: `old` points at them where they are held, and is null
  // for a long match's part, alike byte for byte.
  struct Piece {
    size_t newStart;
    size_t length;
    int64_t oldStart;
    const unsigned char* old;
  };

  // The new bytes between two long matches (or a match and the region's
  // end) and the old bytes they are matched against: where the matches on
  // either side would put them, with a margin either side.
  struct GapWindow {
    size_t newStart, newEnd;
    uint64_t oldStart;
    size_t oldLength;
  };

  std::vector<GapWindow> GapWindows(const std::vector<LongMatch>& matches, size_t length) const {
    const uint64_t margin = std::max<uint64_t>(sizes_.margin / 32, 1);
    std::vector<GapWindow> gaps;
    for (size_t i = 0; i <= matches.size(); ++i) {
      const LongMatch* before = i > 0 ? &matches[i - 1] : nullptr;
      const LongMatch* after = i < matches.size() ? &matches[i] : nullptr;
      const size_t from = before ? before->newStart + before->length : 0;
      const size_t to = after ? after->newStart : length;
      if (to <= from) continue;
      const uint64_t gap = to - from;
      uint64_t lo = UINT64_MAX, hi = 0;
      if (before) {
        lo = before->oldStart + before->length;
        hi = lo + gap;
      }
      if (after) {
        const uint64_t afterLo = after->oldStart - std::min<uint64_t>(after->oldStart, gap);
        const uint64_t afterHi = after->oldStart;
        // Both sides, unless they part too far: then the one before.
        if (!before || std::max(hi, afterHi) - std::min(lo, afterLo) <= 2 * gap + 2 * margin) {
          lo = std::min(lo, afterLo);
          hi = std::max(hi, afterHi);
        }
      }
      lo = std::min(lo, oldSize_);
      lo -= std::min(lo, margin);
      hi = std::min(oldSize_, hi + margin);
      gaps.push_back({from, to, lo, size_t(hi > lo ? hi - lo : 0)});
    }
    return gaps;
  }

  // The stretches of region[newStart, newEnd) against the old bytes
  // [oldStart, oldStart + oldLength), read and kept in `held`, as pieces.
  LargeDiffResult MatchAgainst(const unsigned char* region, size_t newStart, size_t newEnd,
                               uint64_t oldStart, size_t oldLength,
                               std::vector<std::unique_ptr<unsigned char[]>>& held,
                               std::vector<Piece>& pieces) const {
    held.emplace_back(new (std::nothrow) unsigned char[std::max<size_t>(oldLength, 1)]);
    const unsigned char* window = held.back().get();
    if (window == nullptr) return LargeDiffResult::kNoMemory;
    if (oldLength == 0) return LargeDiffResult::kDone;
    if (!old_.ReadAt(oldStart, held.back().get(), oldLength)) return LargeDiffResult::kReadFailed;
    std::vector<Stretch> stretches;
    {
      SuffixArray index;
      if (!index.Build(window, oldLength)) return LargeDiffResult::kNoMemory;
      stretches =
          MatchPieces(window, oldLength, region + newStart, 0, newEnd - newStart, index, 1);
    }
    Finish(stretches, window, oldLength, region + newStart, newEnd - newStart, model_);
    for (const Stretch& s : stretches) {
      const int64_t inWindow = int64_t(s.newStart) + s.offset;
      // The matcher keeps to its window; a stretch that did not would be
      // left to the extra block rather than diffed against other bytes.
      if (inWindow < 0 || uint64_t(inWindow) + s.length > oldLength) continue;
      pieces.push_back({newStart + s.newStart, s.length, int64_t(oldStart) + inWindow,
                        window + inWindow});
    }
    return LargeDiffResult::kDone;
  }

  // The region's diff and extra bytes and its stretches in the files'
  // positions, from its pieces in order.
  static void Write(uint64_t begin, const unsigned char* region, size_t length,
                    const std::vector<Piece>& pieces, RegionContent& content) {
    size_t matched = 0;
    for (const Piece& p : pieces) matched += p.length;
    content.diff.resize(matched);
    content.extra.resize(length - matched);
    content.stretches.reserve(pieces.size());
    unsigned char* diff = content.diff.data();
    unsigned char* extra = content.extra.data();
    size_t at = 0;
    for (const Piece& p : pieces) {
      if (p.newStart > at) memcpy(extra, region + at, p.newStart - at);
      extra += p.newStart - at;
      if (p.old != nullptr) {
        for (size_t k = 0; k < p.length; ++k)
          diff[k] = static_cast<unsigned char>(region[p.newStart + k] - p.old[k]);
      } else {
        memset(diff, 0, p.length);
      }
      diff += p.length;
      content.stretches.push_back({begin + p.newStart, p.length, p.oldStart});
      at = p.newStart + p.length;
    }
    if (length > at) memcpy(extra, region + at, length - at);
  }

  ByteSource& old_;
  ByteSource& new_;
  const CostModel& model_;
  const LargeDiffOptions& options_;
  TwoStageSizes sizes_;
  const uint64_t oldSize_, newSize_;
  AnchorIndex anchors_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<RegionContent> regions_;
  size_t next_ = 0;      // the next region to take
  size_t handedOn_ = 0;  // the regions before it are handed on
  uint64_t inUse_ = 0;
  bool stop_ = false;
};

}  // namespace

uint64_t RegionMemory(const TwoStageSizes& sizes, uint64_t oldSize, size_t regionBytes) {
  const uint64_t window =
      std::min<uint64_t>(oldSize, uint64_t(WidestWindow(sizes, regionBytes)) + 2 * sizes.margin);
  // The window and its array; the region, and its diff and extra bytes.
  return 5 * window + 2 * uint64_t(regionBytes) + regionBytes / 4 + kWorkerFixed;
}

LargeDiffResult MatchLarge(ByteSource& oldFile, ByteSource& newFile, const CostModel& model,
                           const LargeDiffOptions& options, ContentSink& sink) {
  LargeMatch match(oldFile, newFile, model, options);
  return match.Run(sink);
}

}  // namespace patchwriter
