#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/Differ.h"
#include "patch/PatchWriter.h"

// The maker for old files of kTwoStage.from or more, whose memory does not
// grow with the files: both are read a piece at a time (ByteSource), never
// held whole. Stage one indexes the old file's anchors (patch/LongMatches.h);
// stage two takes the new file a region at a time, reads the window of the
// old file the region's long matches point into, and matches the two with
// the matcher of smaller files. Regions are matched side by side on worker
// threads, each starting only once its region, window and suffix array fit
// the memory budget beside those of the others and the finished regions
// waiting their turn; the regions' triples, diff and extra bytes are handed
// on in order as each is done. The patch is the same for any number of
// workers and any budget.
namespace patchwriter {

struct MakeProgress;
class ByteSource;

// Where the regions' content goes, in the patch's order: triples in turn,
// and the diff and extra block's bytes in turn (the two blocks' bytes run
// ahead of the triples that use them).
class ContentSink {
 public:
  virtual ~ContentSink() = default;
  virtual bool Triple(const PatchTriple& triple) = 0;
  virtual bool Diff(const unsigned char* data, size_t size) = 0;
  virtual bool Extra(const unsigned char* data, size_t size) = 0;
};

// The content gathered whole, for the maker of a file held in memory.
class ContentCollector : public ContentSink {
 public:
  ContentCollector(PatchContent& content, int64_t newSize);
  bool Triple(const PatchTriple& triple) override;
  bool Diff(const unsigned char* data, size_t size) override;
  bool Extra(const unsigned char* data, size_t size) override;

 private:
  PatchContent& content_;
};

// What the regions' workers may hold at once: their regions, windows and
// suffix arrays (5 bytes a byte of window) and the finished regions'
// content until it is handed on. Less in a 32-bit tool's address space.
constexpr uint64_t kLargeDiffMemory = uint64_t(sizeof(void*) == 4 ? 640 : 2048) << 20;

struct LargeDiffOptions {
  TwoStageSizes sizes = kTwoStage;  // its `threads`: the workers, 0 for one per core
  uint64_t memory = kLargeDiffMemory;
  // Counts the regions' new bytes as each is matched, and whatever the sink
  // counts as coded; null counts nothing.
  MakeProgress* progress = nullptr;
};

enum class LargeDiffResult { kDone, kNoMemory, kReadFailed, kSinkFailed };

LargeDiffResult MatchLarge(ByteSource& oldFile, ByteSource& newFile, const CostModel& model,
                           const LargeDiffOptions& options, ContentSink& sink);

// The most a region's worker holds while it matches a region of
// `regionBytes` against an old file of `oldSize`.
uint64_t RegionMemory(const TwoStageSizes& sizes, uint64_t oldSize, size_t regionBytes);

}  // namespace patchwriter
