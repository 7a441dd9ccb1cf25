#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <vector>

// Runs a list of tasks on several threads within a memory budget.
//
// Task i is thought to hold memory[i] bytes while it runs; tasks run at
// once only while their sum stays within `budget`, and one larger than the
// budget runs alone. The largest start first: they take the longest, and
// starting them last would leave one core working at the end.
//
// run(i, slot) does task i on a worker; `slot` (below `jobs`) is that
// worker's number, for scratch files of its own. It returns false when the
// task failed: the tasks after it in the list that have not started are then
// skipped, those before it still run, so that the first failure in list order
// is the same whatever the number of jobs. finished(i) is called on the
// calling thread as each task ends, in the order they end.
//
// Returns, for each task, whether it ran (a skipped task did not).
std::vector<bool> RunJobs(const std::vector<uint64_t>& memory, unsigned jobs, uint64_t budget,
                          const std::function<bool(size_t index, unsigned slot)>& run,
                          const std::function<void(size_t index)>& finished);

// Held shared by every task while it runs. A task that could not have the
// memory it needed while others ran lets go and takes it alone, once the
// others running are done, to try again with the machine to itself: a file
// then gets the same patch with one job as with many, as far as memory goes.
class MemoryGate {
 public:
  void Enter() { mutex_.lock_shared(); }
  void Leave() { mutex_.unlock_shared(); }
  // Between Enter and Leave: from shared to alone and back.
  void Alone() {
    mutex_.unlock_shared();
    mutex_.lock();
  }
  void Together() {
    mutex_.unlock();
    mutex_.lock_shared();
  }

 private:
  std::shared_mutex mutex_;
};

// The number of jobs when none is asked for: one per core.
unsigned DefaultJobs();
