#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace tarn_e2e {

// The content of test installations and updates: files that look like a
// game's, their next versions, patches made by the project's own generator,
// and the checksums and texts the updater shows for them.

uint32_t Crc(const std::string& bytes);
// "0x" and eight lower-case digits, as the log prints a checksum.
std::string Hex(uint32_t value);
// The line of a replacement that keeps the old `path` as the run's `number`th
// kept file, in the undo folder of the install folder `install`.
std::string KeptLine(const std::string& install, const std::string& path, int number);
// The system's text for an error code on one line, as the log shows the
// patch engine's reasons.
std::string SystemText(DWORD error);

// A deterministic byte stream, so every run works on the same files.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  unsigned char Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<unsigned char>(state_ >> 24);
  }
  std::string Bytes(size_t count);

 private:
  uint32_t state_;
};

// A game archive of about `size` bytes: named records of text, binary and padding.
std::string ArchiveLike(uint32_t seed, size_t size);
// Its next version: bytes changed all through it, a block inserted, one gone.
std::string Revised(const std::string& old, uint32_t seed);
// A BSDIFF40 patch from the project's own generator; throws if it fails.
std::string MakePatch(const std::string& oldData, const std::string& newData);
// The same triples and bytes in the zstd format: each block one zstd frame.
std::string MakeZstdPatch(const std::string& oldData, const std::string& newData);

// One file's old and new version with the patch between them.
struct Versions {
  std::string oldData;
  std::string newData;
  std::string patch;
  uint32_t oldCrc = 0;
  uint32_t newCrc = 0;
};
Versions MakeVersions(uint32_t seed, size_t size);

// Whether the tests run under Wine, where a few things differ from Windows.
bool UnderWine();

// An update script holding `actions`.
std::string UpdateScript(const std::string& actions);

}  // namespace tarn_e2e
