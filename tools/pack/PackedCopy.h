#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/Progress.h"

// A whole file shipped as zstd frames, for a copy action with
// compression="zstd". Each frame holds kPackedFrameBytes of the file (the
// last one the rest), its content size in its header and its window within
// the engine's bound, so the updater decodes it in memory that does not grow
// with the file; its bytes depend on the file alone, whatever the machine.
constexpr size_t kPackedFrameBytes = size_t(64) << 20;

struct PackedCopy {
  uint64_t packedBytes = 0;
  std::string packedSha256;  // of the frames, as shipped
  std::string sha256;        // of the file itself
  uint32_t crc = 0;          // of the file itself
};

// Codes `from` into `to` a frame at a time at `level`, counting the bytes
// coded in `progress` when given. `to` is removed on any failure.
bool WritePackedCopy(const std::string& from, const std::string& to, int level, PackedCopy& packed,
                     std::string& error, patchwriter::MakeProgress* progress = nullptr);
