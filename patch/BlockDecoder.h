#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Decoding a patch block (one bzip2 stream) off the applier's thread: each
// stream has a thread of its own that finds the stream's bzip2 blocks and
// hands their decoded bytes over in order through a bounded queue; blocks
// after the one being read are decoded ahead by workers shared between the
// streams. Only bytes the sequential decoder would hand over just the same
// are handed over; the reader falls back to it for anything else (see
// BlockDecoder.cpp).
namespace blockdecoder {

// How the readers opened afterwards decode their streams (the zstd
// format's frames too, judged by their own size: ZstdStream.cpp).
enum class Decoding {
  // A short stream (StreamIsShort) on the caller's thread, as libbzip2's
  // BZ2_bzRead does: it decodes there in less time than threads take to
  // start and hand its bytes over (under Wine a thread costs about 2 ms to
  // start and join, a hand-over a tenth of that). A longer one on threads of
  // its own.
  kBySize,
  // Every stream on the caller's thread.
  kSequential,
  // Every stream on threads of its own, however short: for the tests and the
  // fuzzer, which compare both paths.
  kThreaded,
};
void SetDecoding(Decoding decoding);
Decoding CurrentDecoding();

// Whether the stream that starts at the file's position is at most
// kShortStream bytes long: by `length` when it is known (not negative),
// else by reading that much of it for its end (or the file's), which leaves
// the position wherever the read ended.
constexpr size_t kShortStream = 64 * 1024;
bool StreamIsShort(FILE* file, int64_t length);

// A joinable thread that reports a failure to start instead of throwing.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }
  bool Start(void* (*entry)(void*), void* argument);
  void Join();

 private:
  pthread_t thread_;
  bool started_ = false;
};

class StreamDecoder;

// The workers shared by the three streams of one patch, started once a
// stream has a block to decode ahead: a stream of one block is decoded by its
// own thread.
class BlockPool {
 public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool();

  // One more block of `stream` is waiting for a worker.
  void Submit(StreamDecoder* stream);
  // Forgets the stream's waiting blocks and returns once no worker is inside
  // the stream any more.
  void Withdraw(StreamDecoder* stream);

  // Workers per patch: one fewer than the cores the process may use (the
  // applier's thread and the stream threads take the rest), and at most 5 to
  // keep memory bounded.
  static int WorkerCount();
  // Decoded bytes that blocks decoded ahead may hold, all streams together.
  static size_t AheadBudget();

  void Register(StreamDecoder* stream);
  void Unregister(StreamDecoder* stream);
  // Bytes of blocks decoded ahead that now count as read or gone.
  void ReleaseAhead(size_t bytes);

 private:
  friend class StreamDecoder;
  static void* WorkerMain(void* pool);
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamDecoder*> waiting_;
  std::vector<StreamDecoder*> streams_;
  std::atomic<size_t> aheadBytes_{0};
  std::unique_ptr<Thread[]> workers_;
  int workerCount_ = 0;
  bool started_ = false;
  bool stopping_ = false;
};

// One stream decoded on its own thread, read in order by one consumer.
class StreamDecoder {
 public:
  // Reads the stream from `file`'s current position on; `pool` may be null.
  StreamDecoder(FILE* file, BlockPool* pool);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  ~StreamDecoder();

  // False if the thread could not be started; the stream is then read
  // sequentially.
  bool Start();

  enum class ReadResult { kDone, kShort, kUndecided };
  // kDone: exactly `length` bytes copied, as the sequential decoder would
  // hand them over. kShort: the stream is wholly valid and ends before.
  // kUndecided: the sequential decoder must answer this read; the decoder
  // has handed over nothing more.
  ReadResult Read(unsigned char* destination, int32_t length);

  // Ends the thread and leaves every worker out of the stream; the file is
  // then the caller's again.
  void Stop();

 private:
  struct Piece;
  struct Job;
  friend class BlockPool;

  static void* ThreadMain(void* decoder);
  void Run();
  void RunJob(Job* job);
  // A worker's turn: decodes the stream's first waiting block, if any.
  void RunWaitingJob();
  bool ScanNext(std::unique_ptr<Job>& job, bool& last, bool& endValid);
  bool Fill(size_t bytes);
  // Whether at least one more byte will be handed over after the consumed
  // ones (1), never (0), or not known yet (-1). Under the lock.
  int ByteAhead();
  void WakeConsumer();

  FILE* file_;
  BlockPool* pool_;
  Thread thread_;

  std::mutex mutex_;
  // Workers and the stream thread wait on the one, the reader on the other,
  // each woken only by what it waits for.
  std::condition_variable producerChanged_;
  std::condition_variable consumerChanged_;
  bool consumerWaiting_ = false;
  std::deque<std::unique_ptr<Job>> jobs_;  // the first is being read
  std::vector<std::unique_ptr<unsigned char[]>> spare_;  // pieces handed over, for reuse
  bool scanDone_ = false;
  bool endValid_ = false;  // the end magic, and the combined CRC matches
  bool stopping_ = false;
  int workersInside_ = 0;  // guarded by the pool's mutex

  // The scanner's own, on the stream thread only.
  std::vector<unsigned char> input_;
  size_t inputStart_ = 0;     // first byte of input_ still needed
  uint64_t inputBase_ = 0;    // stream byte at input_[0]
  bool inputEnded_ = false;
  bool started_ = false;
  char level_ = '9';
  uint64_t blockStart_ = 0;   // stream bit of the next block
  uint64_t scannedTo_ = 0;    // stream bit before which no magic is left
  uint32_t combinedCrc_ = 0;
  size_t blocksFound_ = 0;
};

}  // namespace blockdecoder
