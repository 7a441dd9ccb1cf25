#pragma once

// The worker threads the zstd coder runs for the frames coded at once in
// this process, one per core in all, so that a tool coding several patches
// side by side does not start a core's worth of workers for each. A frame
// takes what is free when it starts, at least one, and gives them back when
// it ends. A frame's bytes do not depend on how many workers it had: this
// changes only how soon it is done.
namespace patchwriter {

class CoderWorkers {
 public:
  // Up to `wanted` workers for one frame.
  explicit CoderWorkers(unsigned wanted);
  ~CoderWorkers();
  CoderWorkers(const CoderWorkers&) = delete;
  CoderWorkers& operator=(const CoderWorkers&) = delete;

  unsigned count() const { return count_; }

 private:
  unsigned count_;
};

// The workers of the whole process: one per core.
unsigned CoderWorkerTotal();

}  // namespace patchwriter
