#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Builds BSDIFF40 patches: used by tarn-diff, by the engine's tests to make
// fixtures, and by the fuzzer's seed corpus.
namespace patchwriter {

// One bzip2 stream holding `size` bytes. False if the encoder fails.
bool CompressBlock(const unsigned char* data, size_t size, int level,
                   std::vector<unsigned char>& out);

struct PatchTriple {
  int64_t diffLength;   // bytes added onto the old file
  int64_t extraLength;  // bytes copied as they are
  int64_t oldSeek;      // move of the old position afterwards
};

// What a patch says before compression.
struct PatchContent {
  std::vector<PatchTriple> triples;
  std::vector<unsigned char> diff;
  std::vector<unsigned char> extra;
  int64_t newSize = 0;
};

// Header plus the three compressed blocks, compressed side by side on their
// own threads since bzip2 is the slow part of making a large patch.
bool AssemblePatch(const PatchContent& content, int level, std::vector<unsigned char>& patch);

}  // namespace patchwriter
