#include "patch/BlockDecoder.h"

#include <atomic>
#include <cstring>
#include <new>

#include <bzlib.h>

#include "patch/Bzip2Blocks.h"
#include "patch/PatchIo.h"

// What the sequential decoder (BZ2_bzRead on the stream) does, and so what a
// read must answer:
//  - a block's bytes come out only once all of its bits are parsed (the
//    transform needs the whole block), and libbzip2 holds one block at a
//    time, so while bytes of a block are still to come it has not started on
//    the next one;
//  - a block is checked against its CRC when its last byte comes out; the
//    combined CRC when the end magic is read after the last block.
// So a read ending at stream byte b fails only through work the decoder does
// before it could hand over byte b + 1 of a wholly valid stream. A read is
// answered here only when that work has been done here without a fault:
// when at least one byte past b has come out of blocks that are known to be
// the stream's own, or when the whole stream has been checked (then reads
// past its end come up short, as they do there). Everything else is left to
// the sequential decoder, replayed up to the read.
//
// A block is known to be the stream's own when the blocks before it were
// checked whole (so it starts where the sequential decoder will look for
// it) and it is decoded from its own bits only. Blocks are found by their
// magic, which can also occur by chance inside a block; each is wrapped as a
// one-block stream (Bzip2Blocks.h) whose lead makes the block end on a byte.
// When the block's first byte comes out, the decoder has parsed the whole
// block; if it has taken no byte past the block's end, it used none of the
// appended end magic, so its output is the block's real output. When it then
// ends the stream having taken every byte, it read the end magic exactly
// where the block's bits end (the end magic repeats under no shift of 1 to 7
// bits, the only room the byte check leaves), so the next block really
// starts there.

namespace blockdecoder {

namespace {

std::atomic<Decoding> decoding{Decoding::kBySize};

// Decoded bytes are handed over in pieces of this size. Per stream, the
// block being read keeps up to kHeadLimit of them ready, so that decoding
// and reading overlap. The blocks decoded ahead, in all three streams
// together, keep up to the pool's budget (BlockPool::AheadBudget), then wait,
// holding their decoder: a real patch has one large stream at a time, and
// whichever it is may use all of it.
constexpr size_t kPieceSize = 256 * 1024;
constexpr size_t kHeadLimit = 1024 * 1024;
constexpr size_t kSparePieces = 4;
// The patch is read in steps of this size.
constexpr size_t kReadSize = 256 * 1024;

// A level-L block holds L * 100000 bytes before compression; compressed it
// is not much larger, so a stretch well over that without a magic is no
// block that the scan can use.
uint64_t BlockLimitBits(char level) { return (uint64_t(level - '0') * 150000 + 65536) * 8; }

class DecompressOwner {
 public:
  DecompressOwner() { memset(&stream_, 0, sizeof stream_); }
  DecompressOwner(const DecompressOwner&) = delete;
  DecompressOwner& operator=(const DecompressOwner&) = delete;
  ~DecompressOwner() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }
  bool Open() { return open_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  bz_stream& Get() { return stream_; }

 private:
  bz_stream stream_;
  bool open_ = false;
};

}  // namespace

void SetDecoding(Decoding value) { decoding = value; }
Decoding CurrentDecoding() { return decoding; }

bool StreamIsShort(FILE* file, int64_t length) {
  if (length >= 0) return uint64_t(length) <= kShortStream;
  unsigned char head[kShortStream];
  const size_t got = fread(head, 1, sizeof head, file);
  // A read error ends the stream here too: the sequential decoder meets it.
  if (got < sizeof head) return true;
  // The first end magic, real or by chance inside a block: either way the
  // stream is read correctly, only on the caller's thread.
  uint64_t bit = bzip2blocks::kHeaderBits;
  for (;;) {
    uint64_t found = 0;
    const bzip2blocks::Magic magic = bzip2blocks::FindMagic(head, got, bit, found);
    if (magic == bzip2blocks::Magic::kNone) return false;
    if (magic == bzip2blocks::Magic::kEnd) return true;
    bit = found + 1;
  }
}

bool Thread::Start(void* (*entry)(void*), void* argument) {
  started_ = pthread_create(&thread_, nullptr, entry, argument) == 0;
  return started_;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

int BlockPool::WorkerCount() {
  // Each decoder takes 3.6 MB at level 9: four workers and the three stream
  // threads hold at most seven of them, which with the queues, the old
  // file's cache and the program keeps the whole process within 64 MiB
  // (measured: five workers took it to 70). Five decoders on one stream
  // already outrun the applier on most patches.
  static const int count = [] {
    const int workers = patchio::UsableCores() - 1;
    return workers < 4 ? workers : 4;
  }();
  return count;
}

size_t BlockPool::AheadBudget() {
  // A block of a real file decodes to one to three MiB: two MiB a worker
  // keeps them all busy on one stream.
  const size_t perWorker = size_t(2) * 1024 * 1024;
  const size_t budget = size_t(WorkerCount()) * perWorker;
  return budget > 4 * perWorker ? budget : 4 * perWorker;
}

void BlockPool::Register(StreamDecoder* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.push_back(stream);
}

void BlockPool::Unregister(StreamDecoder* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (*it == stream) {
      streams_.erase(it);
      return;
    }
  }
}

void BlockPool::ReleaseAhead(size_t bytes) {
  if (bytes == 0) return;
  aheadBytes_ -= bytes;
  // Blocks of any stream may be waiting for the budget. Each stream's lock is
  // taken for its wake-up, so that none is lost between a check and a wait.
  std::lock_guard<std::mutex> lock(mutex_);
  for (StreamDecoder* stream : streams_) {
    std::lock_guard<std::mutex> streamLock(stream->mutex_);
    stream->producerChanged_.notify_all();
  }
}

BlockPool::~BlockPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (int i = 0; i < workerCount_; ++i) workers_[i].Join();
}

void BlockPool::Submit(StreamDecoder* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) {
    started_ = true;
    const int wanted = WorkerCount();
    workers_.reset(new (std::nothrow) Thread[size_t(wanted > 0 ? wanted : 1)]);
    for (int i = 0; workers_ && i < wanted; ++i) {
      if (!workers_[i].Start(WorkerMain, this)) break;
      workerCount_ = i + 1;
    }
  }
  // Without workers the stream threads decode every block themselves.
  if (workerCount_ == 0) return;
  waiting_.push_back(stream);
  changed_.notify_one();
}

void BlockPool::Withdraw(StreamDecoder* stream) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    it = *it == stream ? waiting_.erase(it) : it + 1;
  }
  changed_.wait(lock, [stream] { return stream->workersInside_ == 0; });
}

void* BlockPool::WorkerMain(void* pool) {
  static_cast<BlockPool*>(pool)->Work();
  return nullptr;
}

void BlockPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    StreamDecoder* stream = waiting_.front();
    waiting_.pop_front();
    ++stream->workersInside_;
    lock.unlock();
    stream->RunWaitingJob();
    lock.lock();
    --stream->workersInside_;
    changed_.notify_all();
  }
}

struct StreamDecoder::Piece {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  size_t taken = 0;
};

struct StreamDecoder::Job {
  enum State { kWaiting, kRunning, kDone };
  State state = kWaiting;
  // The block's bits: `bits` of them from bit `fromBit` of `raw`.
  std::vector<unsigned char> raw;
  uint64_t fromBit = 0;
  uint64_t bits = 0;
  uint32_t crc = 0;
  char level = '9';
  std::deque<Piece> pieces;  // decoded, not yet handed over
  size_t queued = 0;         // bytes in them
  bool valid = false;        // decoded whole, by its CRC, ending where the next block starts
};

StreamDecoder::StreamDecoder(FILE* file, BlockPool* pool) : file_(file), pool_(pool) {}

StreamDecoder::~StreamDecoder() { Stop(); }

bool StreamDecoder::Start() {
  if (pool_ != nullptr) pool_->Register(this);
  return thread_.Start(ThreadMain, this);
}

void StreamDecoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    producerChanged_.notify_all();
    consumerChanged_.notify_all();
  }
  // The thread first, since it is the one that submits blocks to the pool.
  thread_.Join();
  if (pool_ == nullptr) return;
  pool_->Withdraw(this);
  pool_->Unregister(this);
  // What the blocks decoded ahead still hold goes back to the budget.
  size_t ahead = 0;
  for (size_t i = 1; i < jobs_.size(); ++i) ahead += jobs_[i]->queued;
  jobs_.clear();
  pool_->ReleaseAhead(ahead);
}

void* StreamDecoder::ThreadMain(void* decoder) {
  static_cast<StreamDecoder*>(decoder)->Run();
  return nullptr;
}

void StreamDecoder::Run() {
  // Enough blocks ahead to keep every worker busy on one stream.
  const size_t maxJobs = size_t(BlockPool::WorkerCount()) + 1;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!scanDone_ && jobs_.size() < maxJobs) {
      lock.unlock();
      std::unique_ptr<Job> job;
      bool last = false, endValid = false;
      const bool found = ScanNext(job, last, endValid);
      lock.lock();
      if (found) {
        jobs_.push_back(std::move(job));
        ++blocksFound_;
      }
      if (!found || last) {
        scanDone_ = true;
        endValid_ = found && endValid;
      }
      WakeConsumer();
      // Each block found is a worker's turn, the first one only once a
      // second follows it: a stream of one block keeps the workers (and
      // their start) out of it. A turn takes the first block waiting.
      const int turns = !found ? 0 : blocksFound_ == 1 ? 0 : blocksFound_ == 2 ? 2 : 1;
      if (turns > 0 && pool_ != nullptr && !stopping_) {
        lock.unlock();
        for (int turn = 0; turn < turns; ++turn) pool_->Submit(this);
        lock.lock();
      }
      continue;
    }
    // The block being read is never left waiting for a worker: the workers
    // may all be held by blocks decoded ahead.
    if (!jobs_.empty() && jobs_.front()->state == Job::kWaiting) {
      Job* head = jobs_.front().get();
      head->state = Job::kRunning;
      lock.unlock();
      RunJob(head);
      lock.lock();
      continue;
    }
    producerChanged_.wait(lock);
  }
}

void StreamDecoder::RunWaitingJob() {
  Job* job = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    for (const std::unique_ptr<Job>& candidate : jobs_) {
      if (candidate->state == Job::kWaiting) {
        job = candidate.get();
        job->state = Job::kRunning;
        break;
      }
    }
  }
  if (job != nullptr) RunJob(job);
}

void StreamDecoder::RunJob(Job* job) {
  bool valid = false;
  {
    bzip2blocks::WrappedBlock wrapped;
    const bool wrappedOk = bzip2blocks::WrapBlock(job->level, job->raw.data(), job->fromBit, job->bits,
                                                  job->crc, wrapped);
    std::vector<unsigned char>().swap(job->raw);
    DecompressOwner decoder;
    if (wrappedOk && decoder.Open()) {
      bz_stream& stream = decoder.Get();
      stream.next_in = reinterpret_cast<char*>(wrapped.bytes.data());
      stream.avail_in = unsigned(wrapped.bytes.size());
      // The lead's bytes and the block's first one.
      char lead[64];
      stream.next_out = lead;
      stream.avail_out = wrapped.leadOutput + 1;
      int status = BZ2_bzDecompress(&stream);
      const bool oneByteBlock = status == BZ_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
      bool more = status == BZ_OK && stream.avail_out == 0 && stream.total_in_hi32 == 0 &&
                  stream.total_in_lo32 == wrapped.blockEnd;
      bool first = oneByteBlock || more;
      valid = oneByteBlock;
      while (first || more) {
        std::unique_lock<std::mutex> lock(mutex_);
        producerChanged_.wait(lock, [this, job] {
          const Job* head = jobs_.front().get();
          return stopping_ || (job == head ? job->queued < kHeadLimit
                                           : pool_ == nullptr || pool_->aheadBytes_ < BlockPool::AheadBudget());
        });
        if (stopping_) {
          valid = false;
          break;
        }
        Piece piece;
        if (!spare_.empty()) {
          piece.bytes = std::move(spare_.back());
          spare_.pop_back();
        }
        lock.unlock();
        if (!piece.bytes) piece.bytes.reset(new (std::nothrow) unsigned char[kPieceSize]);
        if (!piece.bytes) {
          valid = false;
          break;
        }
        if (first) {
          piece.bytes[0] = static_cast<unsigned char>(lead[wrapped.leadOutput]);
          piece.size = 1;
          first = false;
        }
        if (more) {
          stream.next_out = reinterpret_cast<char*>(piece.bytes.get() + piece.size);
          stream.avail_out = unsigned(kPieceSize - piece.size);
          // All of the input is there, so BZ_OK short of a full piece means
          // the block wants bits it does not have.
          status = BZ2_bzDecompress(&stream);
          piece.size = kPieceSize - stream.avail_out;
          if (status == BZ_STREAM_END) {
            valid = stream.avail_in == 0;
            more = false;
          } else if (status != BZ_OK || stream.avail_out > 0) {
            more = false;
          }
        }
        if (piece.size == 0) break;
        lock.lock();
        job->queued += piece.size;
        if (job != jobs_.front().get() && pool_ != nullptr) pool_->aheadBytes_ += piece.size;
        job->pieces.push_back(std::move(piece));
        WakeConsumer();
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job->valid = valid;
  job->state = Job::kDone;
  WakeConsumer();
}

void StreamDecoder::WakeConsumer() {
  if (consumerWaiting_) consumerChanged_.notify_one();
}

int StreamDecoder::ByteAhead() {
  for (const std::unique_ptr<Job>& job : jobs_) {
    if (!job->pieces.empty()) return 1;
    if (job->state != Job::kDone) return -1;
    if (!job->valid) return 0;
  }
  if (!scanDone_) return -1;
  return endValid_ ? 2 : 0;
}

StreamDecoder::ReadResult StreamDecoder::Read(unsigned char* destination, int32_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t copied = 0;
  const size_t wanted = size_t(length);
  for (;;) {
    // Blocks handed over whole make way for the next, which may be waiting
    // for queue room.
    while (!jobs_.empty() && jobs_.front()->state == Job::kDone && jobs_.front()->valid &&
           jobs_.front()->pieces.empty()) {
      jobs_.pop_front();
      producerChanged_.notify_all();
      // What the next block holds now counts as the block being read.
      if (!jobs_.empty() && jobs_.front()->queued > 0 && pool_ != nullptr) {
        const size_t released = jobs_.front()->queued;
        lock.unlock();
        pool_->ReleaseAhead(released);
        lock.lock();
      }
    }
    if (copied == wanted) {
      const int ahead = ByteAhead();
      if (ahead > 0) return ReadResult::kDone;
      if (ahead == 0) return ReadResult::kUndecided;
    } else if (jobs_.empty()) {
      if (scanDone_) return endValid_ ? ReadResult::kShort : ReadResult::kUndecided;
    } else {
      Job* head = jobs_.front().get();
      if (!head->pieces.empty()) {
        Piece& piece = head->pieces.front();
        const size_t count = piece.size - piece.taken < wanted - copied ? piece.size - piece.taken : wanted - copied;
        const unsigned char* from = piece.bytes.get() + piece.taken;
        // Pieces are only added behind this one and taken off here.
        lock.unlock();
        memcpy(destination + copied, from, count);
        lock.lock();
        piece.taken += count;
        copied += count;
        const bool wasFull = head->queued >= kHeadLimit;
        head->queued -= count;
        if (piece.taken == piece.size) {
          // Fresh pieces of this size are fresh mappings, each page faulted
          // in again: a few are kept for the blocks to come.
          if (spare_.size() < kSparePieces) spare_.push_back(std::move(piece.bytes));
          head->pieces.pop_front();
        }
        // The block being read may be waiting for room; the blocks ahead
        // only wait for a block to be handed over whole.
        if (wasFull && head->queued < kHeadLimit) producerChanged_.notify_all();
        continue;
      }
      // Done and not popped above: not valid.
      if (head->state == Job::kDone) return ReadResult::kUndecided;
    }
    consumerWaiting_ = true;
    consumerChanged_.wait(lock);
    consumerWaiting_ = false;
  }
}

bool StreamDecoder::Fill(size_t bytes) {
  while (!inputEnded_ && input_.size() - inputStart_ < bytes) {
    if (inputStart_ > 0 && inputStart_ >= input_.size() / 2) {
      input_.erase(input_.begin(), input_.begin() + ptrdiff_t(inputStart_));
      inputBase_ += inputStart_;
      inputStart_ = 0;
    }
    const size_t at = input_.size();
    input_.resize(at + kReadSize);
    const size_t got = fread(input_.data() + at, 1, kReadSize, file_);
    input_.resize(at + got);
    // A read error ends the scan like the end of the file; the sequential
    // decoder then meets it on its own.
    if (got < kReadSize) inputEnded_ = true;
  }
  return input_.size() - inputStart_ >= bytes;
}

bool StreamDecoder::ScanNext(std::unique_ptr<Job>& job, bool& last, bool& endValid) {
  using bzip2blocks::kMagicBits;
  if (!started_) {
    if (!Fill(10)) return false;
    const unsigned char* header = input_.data();
    if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' || header[3] > '9' ||
        bzip2blocks::ReadBits(header, bzip2blocks::kHeaderBits, kMagicBits) != bzip2blocks::kBlockMagic) {
      return false;
    }
    level_ = char(header[3]);
    blockStart_ = bzip2blocks::kHeaderBits;
    scannedTo_ = blockStart_ + kMagicBits;
    started_ = true;
  }
  const uint64_t limit = BlockLimitBits(level_);
  uint64_t found = 0;
  bzip2blocks::Magic magic = bzip2blocks::Magic::kNone;
  for (;;) {
    const uint64_t base = inputBase_ * 8;
    magic = bzip2blocks::FindMagic(input_.data(), input_.size(), scannedTo_ - base, found);
    if (magic != bzip2blocks::Magic::kNone) {
      found += base;
      break;
    }
    const uint64_t end = base + uint64_t(input_.size()) * 8;
    if (end > scannedTo_ + kMagicBits) scannedTo_ = end - kMagicBits + 1;
    if (scannedTo_ - blockStart_ > limit || inputEnded_) return false;
    Fill(input_.size() - inputStart_ + kReadSize);
  }
  const uint64_t bits = found - blockStart_;
  // Room for the block's CRC, and a size a block can have.
  if (bits < kMagicBits + 32 || bits > limit) return false;
  if (magic == bzip2blocks::Magic::kEnd) {
    const size_t need = size_t((found + kMagicBits + 32 + 7) / 8 - inputBase_) - inputStart_;
    if (!Fill(need)) return false;
  }
  const uint64_t base = inputBase_ * 8;
  job.reset(new (std::nothrow) Job);
  if (!job) return false;
  const size_t first = size_t(blockStart_ / 8 - inputBase_);
  const size_t end = size_t((found + 7) / 8 - inputBase_);
  job->raw.assign(input_.begin() + ptrdiff_t(first), input_.begin() + ptrdiff_t(end));
  job->fromBit = blockStart_ % 8;
  job->bits = bits;
  job->crc = uint32_t(bzip2blocks::ReadBits(input_.data(), blockStart_ + kMagicBits - base, 32));
  job->level = level_;
  combinedCrc_ = bzip2blocks::FoldCrc(combinedCrc_, job->crc);
  last = magic == bzip2blocks::Magic::kEnd;
  if (last) {
    endValid = uint32_t(bzip2blocks::ReadBits(input_.data(), found + kMagicBits - base, 32)) == combinedCrc_;
  }
  blockStart_ = found;
  scannedTo_ = found + kMagicBits;
  inputStart_ = size_t(found / 8 - inputBase_);
  return true;
}

}  // namespace blockdecoder
