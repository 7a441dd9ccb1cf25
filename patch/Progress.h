#pragma once

#include <atomic>
#include <cstdint>

namespace patchwriter {

// How far the making of one patch has gone, read by another thread for a
// progress line while the maker works. Counting only: nothing a patch holds
// depends on it, and a maker given none counts nothing.
struct MakeProgress {
  std::atomic<uint64_t> matched{0};  // bytes of the new file whose matching is done
  std::atomic<uint64_t> coded{0};    // bytes of the three blocks coded
};

}  // namespace patchwriter
