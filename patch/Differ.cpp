#include "patch/Differ.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "patch/ByteSource.h"
#include "patch/LargeDiff.h"
#include "patch/Matching.h"
#include "patch/SuffixArray.h"

namespace patchwriter {

CostModel CostModelFor(PatchFormat format) {
  // bzip2, as measured on real library updates: a triple costs about 5 bytes
  // once compressed, a new byte of code about a third of a byte, a zero diff
  // byte next to nothing, a changed one above one, or a fifth when it repeats
  // one of the last sixteen changes (the same relocation over and over). Set
  // on the benchmark's pairs: keeping every stretch left libxul 1.6 % larger;
  // a change costing 1.5 bytes made libxul 0.5 % smaller but libcrypto 10 %
  // larger, its moved code changing in many different ways that compress
  // well all the same.
  constexpr CostModel kBzip2 = {5000, 300, 50, 1200, 200};
  // zstd at level 19, measured on three releases' changed files (bench/
  // differ_costs.cpp): a triple takes 4 to 6 bytes of its block, a new byte
  // of code 0.3 to 0.45 of the extra block on average and text 0.25. What
  // decides, though, is what a stretch's bytes add to the extra block, and
  // zstd's window finds many of them again among the new bytes around them
  // (moved and edited text most): of the models tried, a new byte at 0.2
  // made the releases' patches smallest (1.6 % smaller without libxul, 1.1 %
  // on libxul); 0.15 made them 2.6 % larger. A zero diff byte costs zstd more
  // than bzip2, whose run-length stage codes the mostly-zero diff blocks
  // tighter. The change costs stay bzip2's: other values gained nowhere and
  // cost libmergedlo's relocated code 18 % of its patch.
  constexpr CostModel kZstd = {5000, 200, 80, 1200, 200};
  return format == PatchFormat::kZstd ? kZstd : kBzip2;
}

namespace {

// While a stretch is open, an exact match shorter than this elsewhere is not
// worth leaving it.
constexpr size_t kMinMatch = 16;
// A new alignment must agree with the new file on this many more bytes than
// the current one: less does not pay for the triples of leaving and, usually,
// coming back.
constexpr size_t kSwitchGain = 24;
// Alignments are compared over the exact match or this many bytes, whichever
// is longer: moved code goes on matching approximately past a changed address.
constexpr size_t kWindow = 32;
// A stretch runs on through changed bytes (relocated addresses, bumped
// counters) until matches minus mismatches has fallen this far below its
// best; it then ends where that score peaked. Changed diff bytes cost more
// than new bytes, so the stretch ends soon once agreement stops.
constexpr int64_t kGiveUp = 8;
// Bytes that must agree to pick up the last alignment again after a gap.
constexpr size_t kResume = 32;
// Between stretches the old file is searched every kGapStep bytes for a
// match of at least kMinGapMatch bytes, exact or approximate: the backward
// extension then finds where it really starts. Such short matches are taken
// freely, as the stretches that do not pay for themselves go back to the
// extra block afterwards, by their estimated cost (below).
// Searching every byte took three times as long on the largest pair without
// making its patch smaller.
constexpr size_t kMinGapMatch = 32;
constexpr size_t kGapStep = 8;
// The new file is matched in pieces of this size on as many threads as there
// are cores. The pieces depend on the size alone, so a patch is the same on
// any machine; a stretch cut at a piece's end is joined up again, and what
// is lost at each end (a search of the gap, the recent alignments) changed
// the two largest pairs' patches by less than 0.05 %.
constexpr size_t kPiece = size_t(4) << 20;
// The matched count moves on in steps of this many new bytes: often enough
// for a progress line, seldom enough to cost nothing.
constexpr size_t kCountStep = size_t(256) << 10;

size_t Common(const unsigned char* a, const unsigned char* b, size_t limit) {
  size_t k = 0;
  while (k + 8 <= limit && memcmp(a + k, b + k, 8) == 0) k += 8;
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

class Matcher {
 public:
  // Matches new[begin, end): no stretch reaches past `end`.
  // `matched`, when given, counts the new bytes matched as the matcher goes.
  Matcher(const unsigned char* oldData, size_t oldSize, const unsigned char* newData,
          size_t begin, size_t end, const SuffixArray& index,
          std::atomic<uint64_t>* matched = nullptr)
      : old_(oldData), oldSize_(oldSize), new_(newData), newSize_(end), begin_(begin),
        index_(index), matched_(matched) {}

  std::vector<Stretch> Run() {
    size_t p = begin_, counted = begin_;
    while (p < newSize_) {
      p = open_ ? StepOpen(p) : StepGap(p);
      if (matched_ != nullptr && p - counted >= kCountStep) {
        const size_t upTo = std::min(p, newSize_);
        *matched_ += upTo - counted;
        counted = upTo;
      }
    }
    if (open_) Close();
    if (matched_ != nullptr) *matched_ += newSize_ - counted;
    return stretches_;
  }

  // Each stretch also takes what it matches, approximately, of the new bytes
  // just before it.
  void ExtendBackwards(std::vector<Stretch>& stretches) const {
    size_t floor = 0;
    for (Stretch& s : stretches) {
      const int64_t oldStart = int64_t(s.newStart) + s.offset;
      const size_t limit = std::min(s.newStart - floor, size_t(std::max<int64_t>(oldStart, 0)));
      int64_t score = 0, best = 0;
      size_t back = 0;
      for (size_t k = 1; k <= limit; ++k) {
        if (Agrees(s.newStart - k, s.offset)) {
          if (++score > best) best = score, back = k;
        } else if (--score < best - kGiveUp) {
          break;
        }
      }
      s.newStart -= back;
      s.length += back;
      floor = s.newStart + s.length;
    }
  }

 private:
  bool Agrees(size_t p, int64_t offset) const {
    const int64_t q = int64_t(p) + offset;
    return q >= 0 && size_t(q) < oldSize_ && old_[q] == new_[p];
  }

  // Exact agreement of new[p...] with the old file under `offset`.
  size_t Run(size_t p, int64_t offset) const {
    const int64_t q = int64_t(p) + offset;
    if (q < 0 || size_t(q) >= oldSize_) return 0;
    return Common(new_ + p, old_ + q, std::min(newSize_ - p, oldSize_ - size_t(q)));
  }

  size_t Agreements(size_t p, size_t length, int64_t offset) const {
    size_t count = 0;
    for (size_t k = 0; k < length; ++k) count += Agrees(p + k, offset);
    return count;
  }

  void Open(size_t p, int64_t offset, size_t exact) {
    open_ = true;
    offset_ = offset;
    start_ = p;
    score_ = best_ = int64_t(exact);
    bestEnd_ = p + exact;
  }

  void Close() {
    stretches_.push_back({start_, bestEnd_ - start_, offset_});
    open_ = false;
    if (std::find(recent_.begin(), recent_.end(), offset_) == recent_.end()) {
      recent_[next_] = offset_;
      next_ = (next_ + 1) % recent_.size();
    }
  }

  size_t StepOpen(size_t p) {
    const size_t run = Run(p, offset_);
    if (run > 0) {
      score_ += int64_t(run);
      best_ = score_;
      bestEnd_ = p + run;
      return p + run;
    }
    if (--score_ < best_ - kGiveUp) {
      Close();
      return bestEnd_;
    }
    const SuffixArray::Match found = index_.LongestMatch(new_ + p, newSize_ - p);
    if (found.length < kMinMatch) return p + 1;
    const size_t window = std::min(std::max(found.length, kWindow), newSize_ - p);
    const size_t current = Agreements(p, window, offset_);
    int64_t bestOffset = int64_t(found.position) - int64_t(p);
    size_t bestAgreements = Agreements(p, window, bestOffset);
    for (int64_t recent : recent_) {
      if (recent == offset_ || recent == bestOffset) continue;
      const size_t agreements = Agreements(p, window, recent);
      if (agreements > bestAgreements) bestAgreements = agreements, bestOffset = recent;
    }
    if (bestOffset != offset_ && bestAgreements >= current + kSwitchGain) {
      Close();
      // Bytes between the old stretch's peak and here go to the new one's
      // backward extension or stay new bytes.
      const size_t exact = Run(p, bestOffset);
      Open(p, bestOffset, exact);
      return p + std::max<size_t>(1, exact);
    }
    return p + 1;
  }

  size_t StepGap(size_t p) {
    if (!stretches_.empty()) {
      const int64_t last = stretches_.back().offset;
      const size_t run = Run(p, last);
      if (run >= kResume) {
        Open(p, last, run);
        return p + run;
      }
    }
    const SuffixArray::Match found = index_.LongestMatch(new_ + p, newSize_ - p);
    const int64_t offset = int64_t(found.position) - int64_t(p);
    // A shorter exact match still counts when the bytes after it go on
    // agreeing: relocated code changes a few bytes in every few dozen.
    if (found.length >= kMinGapMatch ||
        (found.length >= kMinMatch &&
         Agreements(p, std::min(2 * kMinGapMatch, newSize_ - p), offset) >= kMinGapMatch)) {
      Open(p, offset, found.length);
      return p + found.length;
    }
    return p + kGapStep;
  }

  const unsigned char* old_;
  size_t oldSize_;
  const unsigned char* new_;
  size_t newSize_;  // the end of the piece matched
  size_t begin_;
  const SuffixArray& index_;
  std::atomic<uint64_t>* matched_;
  std::vector<Stretch> stretches_;
  // The last few alignments used: tables and code that moved often line up
  // again with one of them.
  std::array<int64_t, 4> recent_ = {};
  size_t next_ = 0;
  bool open_ = false;
  int64_t offset_ = 0;
  size_t start_ = 0;
  int64_t score_ = 0, best_ = 0;
  size_t bestEnd_ = 0;
};

}  // namespace

bool PaysItsWay(const Stretch& s, const unsigned char* oldData, size_t oldSize,
                const unsigned char* newData, const CostModel& model) {
  int64_t cost = model.triple;
  std::array<unsigned char, 16> recent = {};
  for (size_t k = 0; k < s.length; ++k) {
    const int64_t q = int64_t(s.newStart + k) + s.offset;
    const unsigned char base = q >= 0 && size_t(q) < oldSize ? oldData[q] : 0;
    const unsigned char change = static_cast<unsigned char>(newData[s.newStart + k] - base);
    if (change == 0) {
      cost += model.zero;
      continue;
    }
    const bool repeated = std::find(recent.begin(), recent.end(), change) != recent.end();
    cost += repeated ? model.repeatedChange : model.change;
    std::rotate(recent.rbegin(), recent.rbegin() + 1, recent.rend());
    recent[0] = change;
  }
  return cost < int64_t(s.length) * model.extra;
}

namespace {

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// A stretch that goes on where the last one ends, at its alignment, joins it:
// one cut at a piece's or a region's end.
void Join(std::vector<Stretch>& stretches, const Stretch& s) {
  if (!stretches.empty() && stretches.back().offset == s.offset &&
      stretches.back().newStart + stretches.back().length == s.newStart) {
    stretches.back().length += s.length;
  } else {
    stretches.push_back(s);
  }
}

}  // namespace

std::vector<Stretch> MatchPieces(const unsigned char* oldData, size_t oldSize,
                                 const unsigned char* newData, size_t begin, size_t end,
                                 const SuffixArray& index, unsigned threads,
                                 std::atomic<uint64_t>* matched) {
  const size_t pieces = std::max<size_t>(1, (end - begin + kPiece - 1) / kPiece);
  std::vector<std::vector<Stretch>> found(pieces);
  std::atomic<size_t> next(0);
  const auto work = [&] {
    for (size_t piece; (piece = next++) < pieces;) {
      const size_t from = begin + piece * kPiece, to = std::min(end, from + kPiece);
      found[piece] = Matcher(oldData, oldSize, newData, from, to, index, matched).Run();
    }
  };
  std::vector<std::thread> others;
  for (unsigned t = 1; t < std::min<size_t>(threads, pieces); ++t) others.emplace_back(work);
  work();
  for (std::thread& thread : others) thread.join();

  std::vector<Stretch> stretches;
  for (const std::vector<Stretch>& part : found)
    for (const Stretch& s : part) Join(stretches, s);
  return stretches;
}

void Finish(std::vector<Stretch>& stretches, const unsigned char* oldData, size_t oldSize,
            const unsigned char* newData, size_t newSize, const CostModel& model) {
  const SuffixArray none;
  Matcher(oldData, oldSize, newData, 0, newSize, none).ExtendBackwards(stretches);
  stretches.erase(std::remove_if(stretches.begin(), stretches.end(),
                                 [&](const Stretch& s) {
                                   return !PaysItsWay(s, oldData, oldSize, newData, model);
                                 }),
                  stretches.end());
}

namespace {

// The stretches of the whole new file against one suffix array of the old.
std::vector<Stretch> Match(const unsigned char* oldData, size_t oldSize,
                           const unsigned char* newData, size_t newSize,
                           const SuffixArray& index, const CostModel& model,
                           MakeProgress* progress) {
  std::vector<Stretch> stretches =
      MatchPieces(oldData, oldSize, newData, 0, newSize, index, CoreCount(),
                  progress != nullptr ? &progress->matched : nullptr);
  Finish(stretches, oldData, oldSize, newData, newSize, model);
  return stretches;
}

// memcpy wants real pointers even for nothing, and an empty block has none.
void CopyBytes(unsigned char*& to, const unsigned char* from, size_t count) {
  if (count == 0) return;
  memcpy(to, from, count);
  to += count;
}

PatchContent Assemble(const std::vector<Stretch>& stretches, const unsigned char* oldData,
                      size_t oldSize, const unsigned char* newData, size_t newSize) {
  PatchContent content;
  content.newSize = int64_t(newSize);
  size_t matched = 0;
  for (const Stretch& s : stretches) matched += s.length;
  content.diff.resize(matched);
  content.extra.resize(newSize - matched);
  content.triples.reserve(stretches.size() + 1);

  unsigned char* diff = content.diff.data();
  unsigned char* extra = content.extra.data();
  const auto oldStart = [&](size_t i) {
    return i < stretches.size() ? int64_t(stretches[i].newStart) + stretches[i].offset : 0;
  };
  const auto newStart = [&](size_t i) {
    return i < stretches.size() ? stretches[i].newStart : newSize;
  };
  // The engine starts at old position 0: a first triple adding nothing
  // carries the new bytes before the first stretch and the seek to it.
  CopyBytes(extra, newData, newStart(0));
  content.triples.push_back({0, int64_t(newStart(0)), oldStart(0)});
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& s = stretches[i];
    const int64_t from = oldStart(i);
    for (size_t k = 0; k < s.length; ++k) {
      const int64_t q = from + int64_t(k);
      const unsigned char base = q >= 0 && size_t(q) < oldSize ? oldData[q] : 0;
      *diff++ = static_cast<unsigned char>(newData[s.newStart + k] - base);
    }
    const size_t end = s.newStart + s.length;
    const size_t gapEnd = newStart(i + 1);
    CopyBytes(extra, newData + end, gapEnd - end);
    const int64_t oldEnd = from + int64_t(s.length);
    const int64_t next = i + 1 < stretches.size() ? oldStart(i + 1) : oldEnd;
    content.triples.push_back({int64_t(s.length), int64_t(gapEnd - end), next - oldEnd});
  }
  return content;
}

}  // namespace

PatchContent ComputeDifference(const unsigned char* oldData, size_t oldSize,
                               const unsigned char* newData, size_t newSize, PatchFormat format) {
  PatchContent content;
  TryComputeDifference(oldData, oldSize, newData, newSize, CostModelFor(format), content);
  return content;
}

bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, PatchFormat format,
                          PatchContent& content, MakeProgress* progress) {
  return TryComputeDifference(oldData, oldSize, newData, newSize, CostModelFor(format), kTwoStage,
                              content, progress);
}

bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, const CostModel& model,
                          PatchContent& content) {
  return TryComputeDifference(oldData, oldSize, newData, newSize, model, kTwoStage, content);
}

bool TryComputeDifference(const unsigned char* oldData, size_t oldSize,
                          const unsigned char* newData, size_t newSize, const CostModel& model,
                          const TwoStageSizes& sizes, PatchContent& content,
                          MakeProgress* progress) {
  if (oldSize >= sizes.from) {
    MemorySource oldFile(oldData, oldSize), newFile(newData, newSize);
    LargeDiffOptions options;
    options.sizes = sizes;
    options.progress = progress;
    ContentCollector collector(content, int64_t(newSize));
    if (MatchLarge(oldFile, newFile, model, options, collector) == LargeDiffResult::kDone)
      return true;
    content = Assemble({}, oldData, oldSize, newData, newSize);
    return false;
  }
  std::vector<Stretch> stretches;
  SuffixArray index;
  const bool indexed = index.Build(oldData, oldSize);
  if (indexed) stretches = Match(oldData, oldSize, newData, newSize, index, model, progress);
  content = Assemble(stretches, oldData, oldSize, newData, newSize);
  return indexed;
}

}  // namespace patchwriter
