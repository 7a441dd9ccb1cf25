/*
 * Runs numbered tasks on several threads within a memory budget, while the calling thread reports
 * those that ended. All share one mutex and one condition variable: a worker claims a task under
 * the lock, runs it unlocked, then queues its index and wakes the others. After a failure only
 * tasks with a lower index may start, so every task before the lowest failure has been run.
 */
#include "tools/pack/PackJobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

class Scheduler {
 public:
  Scheduler(const std::vector<uint64_t>& memory, uint64_t budget)
      : memory_(memory), budget_(budget), order_(memory.size()), started_(memory.size(), false) {
    std::iota(order_.begin(), order_.end(), size_t(0));
    // Ties keep list order, so the order of starts depends on nothing else.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return memory_[a] > memory_[b]; });
  }

  void Work(unsigned slot, const std::function<bool(size_t, unsigned)>& run) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      size_t index = 0;
      changed_.wait(lock, [&] { return Next(index) || Drained(); });
      if (Drained() && !Next(index)) return;
      started_[index] = true;
      ++running_;
      inUse_ += memory_[index];
      lock.unlock();
      const bool ok = run(index, slot);
      lock.lock();
      --running_;
      inUse_ -= memory_[index];
      // If task 5 fails, task 3 may still start but task 6 may not; if task 2 then fails, the
      // bound drops to 2.
      if (!ok) failedBefore_ = std::min(failedBefore_, index);
      ended_.push_back(index);
      changed_.notify_all();
    }
  }

  // Hands each ended task to `finished` on this thread until all are done.
  void Report(const std::function<void(size_t)>& finished) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // An empty queue is not enough to stop: a running task is no longer wanted, yet its index is
      // still to come. Failed tasks are reported too.
      changed_.wait(lock, [&] { return !ended_.empty() || (Drained() && running_ == 0); });
      if (ended_.empty()) return;
      const size_t index = ended_.front();
      ended_.pop_front();
      lock.unlock();
      finished(index);
      lock.lock();
    }
  }

  std::vector<bool> Ran() const { return started_; }

 private:
  bool Wanted(size_t index) const { return !started_[index] && index < failedBefore_; }

  // The largest task not started that fits beside those running.
  bool Next(size_t& index) const {
    for (const size_t candidate : order_) {
      if (!Wanted(candidate)) continue;
      // A task larger than the whole budget runs alone instead of waiting for ever. With a budget
      // of 10 and 7 in use, a task of 5 waits while one of 3 goes ahead.
      if (running_ == 0 || inUse_ + memory_[candidate] <= budget_) {
        index = candidate;
        return true;
      }
    }
    return false;
  }

  bool Drained() const {
    for (size_t index = 0; index < memory_.size(); ++index)
      if (Wanted(index)) return false;
    return true;
  }

  const std::vector<uint64_t>& memory_;
  const uint64_t budget_;
  std::vector<size_t> order_;
  std::vector<bool> started_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<size_t> ended_;
  size_t running_ = 0;
  uint64_t inUse_ = 0;
  size_t failedBefore_ = SIZE_MAX;
};

}  // namespace

std::vector<bool> RunJobs(const std::vector<uint64_t>& memory, unsigned jobs, uint64_t budget,
                          const std::function<bool(size_t index, unsigned slot)>& run,
                          const std::function<void(size_t index)>& finished) {
  Scheduler scheduler(memory, budget);
  // Eight jobs for three tasks make three threads; an empty list still makes one, which returns at
  // once.
  jobs = std::max(1u, std::min<unsigned>(jobs, unsigned(std::max<size_t>(memory.size(), 1))));
  std::vector<std::thread> workers;
  workers.reserve(jobs);
  for (unsigned slot = 0; slot < jobs; ++slot)
    workers.emplace_back([&scheduler, &run, slot] { scheduler.Work(slot, run); });
  scheduler.Report(finished);
  for (std::thread& worker : workers) worker.join();
  return scheduler.Ran();
}

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}
