/*
 * Codes the matcher's output into the patch's three blocks as it arrives, then assembles the patch
 * from them. Triples are coded at once on the calling thread into memory, while diff and extra
 * bytes are copied into short queues, each drained by a thread that writes its coded block to a
 * Spill. The sink must be ended before the coded sizes are read or a Spill is rewound, since until
 * then the threads may still be writing. The patch's header needs the final lengths of the control
 * and diff blocks, so nothing goes to the patch until matching and coding are both done.
 */
#include "patch/LargePatch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "patch/BlockCoder.h"
#include "patch/CoderWorkers.h"
#include "patch/Format.h"
#include "patch/Progress.h"

namespace patchwriter {
namespace {

// Pieces waiting for one block's coder: enough to keep it busy while the
// next region is handed on, few enough to count.
constexpr size_t kQueued = 2;
// The pieces are the regions' blocks: at most a region each.
constexpr uint64_t kLargestPiece = uint64_t(32) << 20;
// What the zstd workers of both blocks may hold: a few workers each (each a
// hundred MiB or so at the tools' level), fewer in a 32-bit tool.
constexpr uint64_t kZstdWorkersMemory = uint64_t(sizeof(void*) == 4 ? 256 : 1280) << 20;

unsigned ZstdWorkersPerBlock(int level) {
  // Each block gets half the allowance, and at least one worker even if that one exceeds it. With
  // 1280 MiB and workers of 100 MiB, 640 / 100 gives 6 a block.
  return unsigned(std::max<uint64_t>(1, kZstdWorkersMemory / 2 / ZstdWorkerMemory(level)));
}

class VectorSink : public ByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return true;
  }
  std::vector<unsigned char> bytes_;
};

// One block coded on a thread of its own, fed pieces in order.
class CoderThread {
 public:
  CoderThread(PatchFormat format, int level, unsigned workers, ByteSink& out)
      : coder_(format, level, workers, out), thread_([this] { Run(); }) {}
  ~CoderThread() { Finish(); }

  // True means the piece was queued, not that it was coded: a failure in the coder shows at a
  // later Push or at Finish. The bytes are copied, so the caller may reuse its buffer on return.
  bool Push(const unsigned char* data, size_t size) {
    if (size == 0) return !failed();
    std::vector<unsigned char> piece(data, data + size);
    std::unique_lock<std::mutex> guard(lock_);
    // Holds the matcher back while the coder is behind. A failure must end the wait too, because
    // the thread then quits and takes no more pieces off the queue.
    changed_.wait(guard, [&] { return failed_ || queue_.size() < kQueued; });
    if (failed_) return false;
    queue_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
  }

  // The block's end: true if every piece was coded and the block ended.
  bool Finish() {
    {
      // Set under the lock so that Run cannot miss it between testing its condition and going to
      // sleep. A second call, as from the destructor after an explicit Finish, finds the thread
      // already joined and just gives the result again.
      std::lock_guard<std::mutex> guard(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !failed_;
  }

  // Final only once Finish has joined the thread, which advances the coder without holding the
  // lock.
  uint64_t coded() const { return coder_.out(); }

 private:
  bool failed() {
    std::lock_guard<std::mutex> guard(lock_);
    return failed_;
  }

  void Run() {
    for (;;) {
      std::vector<unsigned char> piece;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return ending_ || !queue_.empty(); });
        // An ending with pieces still queued does not stop here: they are coded first, in order.
        if (queue_.empty()) break;
        // The emptied entry stays at the front until its piece is coded, so the piece in hand
        // counts towards kQueued: one being coded and one waiting fill the queue.
        piece = std::move(queue_.front());
      }
      // Coded without the lock, so that Push can queue the next piece meanwhile.
      const bool coded = coder_.Code(piece.data(), piece.size());
      {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.pop_front();
        if (!coded) failed_ = true;
      }
      changed_.notify_all();
      if (!coded) return;
    }
    // Reached only when every piece was coded; after a failure the block is left without its end.
    const bool ended = coder_.End();
    std::lock_guard<std::mutex> guard(lock_);
    if (!ended) failed_ = true;
  }

  BlockCoder coder_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> queue_;
  bool ending_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

class CodingSink : public ContentSink {
 public:
  CodingSink(PatchFormat format, int level, unsigned workers, Spill& diff, Spill& extra,
             MakeProgress* progress)
      : control_(format, level, 1, controlBytes_), diff_(format, level, workers, diff),
        extra_(format, level, workers, extra), progress_(progress) {}

  bool Triple(const PatchTriple& triple) override {
    unsigned char bytes[patchformat::kTripleSize];
    patchformat::EncodeInteger(triple.diffLength, bytes);
    patchformat::EncodeInteger(triple.extraLength, bytes + patchformat::kIntegerSize);
    patchformat::EncodeInteger(triple.oldSeek, bytes + 2 * patchformat::kIntegerSize);
    Count(sizeof bytes);
    controlSize_ += sizeof bytes;
    return control_.Code(bytes, sizeof bytes);
  }
  bool Diff(const unsigned char* data, size_t size) override {
    Count(size);
    diffSize_ += size;
    return diff_.Push(data, size);
  }
  bool Extra(const unsigned char* data, size_t size) override {
    Count(size);
    extraSize_ += size;
    return extra_.Push(data, size);
  }

  bool End() {
    // All three are ended before the results are combined: a short-circuited && would leave a
    // thread running after an earlier failure.
    const bool control = control_.End();
    const bool diff = diff_.Finish();
    const bool extra = extra_.Finish();
    return control && diff && extra;
  }

  // Declared ahead of control_, which is constructed with a reference to it.
  VectorSink controlBytes_;
  uint64_t controlSize_ = 0, diffSize_ = 0, extraSize_ = 0;
  uint64_t diffCoded() const { return diff_.coded(); }
  uint64_t extraCoded() const { return extra_.coded(); }

 private:
  void Count(size_t size) {
    if (progress_ != nullptr) progress_->coded += size;
  }
  BlockCoder control_;
  CoderThread diff_;
  CoderThread extra_;
  MakeProgress* progress_;
};

// The header a coded block starts with in the patch, in place of its first
// `replaced` bytes (`lead`): a zstd frame's given its content size; a bzip2
// stream's as it is.
bool BlockHeader(PatchFormat format, const unsigned char* lead, size_t leadSize,
                 uint64_t contentSize, std::vector<unsigned char>& header, size_t& replaced) {
  header.clear();
  replaced = 0;
  if (format != PatchFormat::kZstd) return true;
  return SizedFrameHeader(lead, leadSize, contentSize, header, replaced);
}

// Writes the set-aside block, its header as the patch holds it.
bool CopySpill(PatchFormat format, Spill& spill, uint64_t codedSize, uint64_t contentSize,
               ByteSink& patch) {
  if (!spill.Rewind()) return false;
  std::vector<unsigned char> buffer(size_t(1) << 20);
  // A block shorter than the lead is read whole here, and the loop below then has nothing left to
  // copy.
  size_t first = size_t(std::min<uint64_t>(codedSize, kZstdLeadBytes));
  if (!spill.Read(buffer.data(), first)) return false;
  std::vector<unsigned char> header;
  size_t replaced = 0;
  if (!BlockHeader(format, buffer.data(), first, contentSize, header, replaced)) return false;
  if (!patch.Write(header.data(), header.size()) ||
      !patch.Write(buffer.data() + replaced, first - replaced))
    return false;
  for (uint64_t left = codedSize - first; left > 0;) {
    const size_t count = size_t(std::min<uint64_t>(left, buffer.size()));
    if (!spill.Read(buffer.data(), count) || !patch.Write(buffer.data(), count)) return false;
    left -= count;
  }
  return true;
}

// Counts what goes through to the patch.
class CountingSink : public ByteSink {
 public:
  explicit CountingSink(ByteSink& out) : out_(out) {}
  bool Write(const void* data, size_t size) override {
    count_ += size;
    // An empty write, such as the empty replacement header of a bzip2 block, does not reach the
    // underlying sink.
    return size == 0 || out_.Write(data, size);
  }
  uint64_t count_ = 0;

 private:
  ByteSink& out_;
};

uint64_t HeaderGrowth(PatchFormat format, const unsigned char* lead, size_t leadSize) {
  std::vector<unsigned char> header;
  size_t replaced = 0;
  // Only the header's length matters here, so the content size is given as 0; CopySpill passes the
  // real one.
  BlockHeader(format, lead, leadSize, 0, header, replaced);
  return header.size() - replaced;
}

}  // namespace

uint64_t LargePatchCoderMemory(PatchFormat format, int level) {
  // Two blocks, each with kQueued pieces in its queue and one more that Push has copied and holds
  // while it waits: 2 * 3 * 32 MiB = 192 MiB. For bzip2 the three coders add 8 MiB each, 216 MiB
  // in all.
  const uint64_t queued = 2 * (kQueued + 1) * kLargestPiece;
  if (format == PatchFormat::kBsdiff40) return queued + 3 * (uint64_t(8) << 20);
  return queued + 2 * ZstdWorkersPerBlock(level) * ZstdWorkerMemory(level);
}

LargePatchResult WriteLargePatch(ByteSource& oldFile, ByteSource& newFile, PatchFormat format,
                                 int level, const LargeDiffOptions& options, Spill& diffSpill,
                                 Spill& extraSpill, ByteSink& patchFile, uint64_t& patchBytes) {
  patchBytes = 0;
  CountingSink patch(patchFile);
  const CoderWorkers workers(format == PatchFormat::kZstd ? 2 * ZstdWorkersPerBlock(level) : 1);
  // The workers are split evenly between diff and extra. The single one of bzip2 halves to 0,
  // hence the minimum of 1.
  std::unique_ptr<CodingSink> sink(new CodingSink(format, level, std::max(1u, workers.count() / 2),
                                                  diffSpill, extraSpill, options.progress));
  const LargeDiffResult matched =
      MatchLarge(oldFile, newFile, CostModelFor(format), options, *sink);
  // Ended whatever the matching gave. The matcher's own failures are reported ahead of the
  // coders', and a sink that refused data counts as a coder failure.
  const bool ended = sink->End();
  if (matched == LargeDiffResult::kNoMemory) return LargePatchResult::kNoMemory;
  if (matched == LargeDiffResult::kReadFailed) return LargePatchResult::kReadFailed;
  if (matched != LargeDiffResult::kDone || !ended) return LargePatchResult::kCoderFailed;

  // A zstd block's header grows by the 8 bytes of its size, which the
  // patch's header counts: the diff block's first bytes are read back to
  // tell.
  std::vector<unsigned char> control = std::move(sink->controlBytes_.bytes_);
  std::vector<unsigned char> controlHeader;
  size_t controlReplaced = 0;
  if (!BlockHeader(format, control.data(), control.size(), sink->controlSize_, controlHeader,
                   controlReplaced))
    return LargePatchResult::kCoderFailed;
  unsigned char diffLead[kZstdLeadBytes] = {};
  const size_t diffLeadSize = size_t(std::min<uint64_t>(sink->diffCoded(), kZstdLeadBytes));
  if (!diffSpill.Rewind() || !diffSpill.Read(diffLead, diffLeadSize))
    return LargePatchResult::kWriteFailed;
  // The length as written, not as coded: 100 coded bytes whose first 6 give way to a header of 14
  // make 108. It must equal what the writes below put out, or the diff block would be looked for
  // at the wrong place.
  const uint64_t controlLength = control.size() - controlReplaced + controlHeader.size();
  const uint64_t diffLength = sink->diffCoded() + HeaderGrowth(format, diffLead, diffLeadSize);

  unsigned char header[patchformat::kHeaderSize];
  const char* magic =
      format == PatchFormat::kZstd ? patchformat::kZstdMagic : patchformat::kBsdiff40Magic;
  // One size serves both formats, so the two magics must be equally long.
  std::copy(magic, magic + sizeof patchformat::kBsdiff40Magic, header);
  patchformat::EncodeInteger(int64_t(controlLength), header + patchformat::kControlLengthOffset);
  patchformat::EncodeInteger(int64_t(diffLength), header + patchformat::kDiffLengthOffset);
  // The extra block's length has no field: it is whatever follows the diff block.
  patchformat::EncodeInteger(int64_t(newFile.Size()), header + patchformat::kNewSizeOffset);
  if (!patch.Write(header, sizeof header) ||
      !patch.Write(controlHeader.data(), controlHeader.size()) ||
      !patch.Write(control.data() + controlReplaced, control.size() - controlReplaced) ||
      !CopySpill(format, diffSpill, sink->diffCoded(), sink->diffSize_, patch) ||
      !CopySpill(format, extraSpill, sink->extraCoded(), sink->extraSize_, patch))
    return LargePatchResult::kWriteFailed;
  // Set only on success; every failure leaves it 0, even if part of the patch was already written.
  patchBytes = patch.count_;
  return LargePatchResult::kDone;
}

}  // namespace patchwriter
