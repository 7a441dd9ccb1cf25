#include "patch/CoderWorkers.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace patchwriter {

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Below zero while frames that found none free run on the one each takes.
long& Free() {
  static long free = long(CoderWorkerTotal());
  return free;
}

}  // namespace

unsigned CoderWorkerTotal() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

CoderWorkers::CoderWorkers(unsigned wanted) {
  std::lock_guard<std::mutex> guard(Lock());
  long& free = Free();
  count_ = unsigned(std::max(1L, std::min(long(std::max(wanted, 1u)), free)));
  free -= long(count_);
}

CoderWorkers::~CoderWorkers() {
  std::lock_guard<std::mutex> guard(Lock());
  Free() += long(count_);
}

}  // namespace patchwriter
