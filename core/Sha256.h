#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256, for files fed a block at a time. The hash's state is
// kept in place (libsodium's own type stays out of this header).
class Sha256 {
 public:
  Sha256();
  // Whole blocks by the processor's SHA instructions where it has them.
  void Update(const void* data, size_t size);
  // libsodium's alone, whatever the processor: what Update is held to.
  void UpdatePortable(const void* data, size_t size);
  // Call once: the state is wiped afterwards.
  Sha256Digest Finish();

 private:
  alignas(8) unsigned char state_[104];
};

// 64 lower-case hex digits, as the script writes a hash.
std::string Sha256Hex(const Sha256Digest& digest);
// Exactly 64 hex digits, either case; false for anything else, null included.
bool ParseSha256Hex(const char* text, Sha256Digest& digest);
