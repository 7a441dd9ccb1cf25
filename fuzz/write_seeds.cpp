// Writes the fuzzer's seed corpus: real patches from tarn-diff's code on a
// few small generated pairs, plus hand-shaped edge cases, each in both
// patch formats.
// Usage: tarn_fuzz_seeds DIRECTORY
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "patch/Differ.h"
#include "patch/PatchWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Generated(size_t size, uint32_t seed, bool structured) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes[i] = structured ? uint8_t("name=value;"[i % 11] + (seed >> 30)) : uint8_t(seed >> 24);
  }
  return bytes;
}

Bytes Edited(Bytes bytes) {
  for (size_t i = 7; i < bytes.size(); i += 97) bytes[i] ^= 0x21;
  if (bytes.size() > 300) {
    bytes.erase(bytes.begin() + 100, bytes.begin() + 140);
    const Bytes moved(bytes.begin() + 10, bytes.begin() + 60);
    bytes.insert(bytes.end(), moved.begin(), moved.end());
  }
  const Bytes inserted = Generated(37, 99, false);
  bytes.insert(bytes.begin() + ptrdiff_t(bytes.size() / 2), inserted.begin(), inserted.end());
  return bytes;
}

bool WriteFile(const std::string& path, const Bytes& old, const Bytes& patch) {
  const Bytes input = fuzzinput::Join(old, patch);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(input.data(), 1, input.size(), file) == input.size();
  return fclose(file) == 0 && written;
}

// The seed `name` in both formats: BSDIFF40 at bzip2 level `bzip2Level`, and
// the same triples and bytes in zstd frames as "<name>.zstd", so that the
// fuzzer mutates the zstd format's frames themselves too.
bool Write(const std::string& directory, const std::string& name, const Bytes& old,
           const patchwriter::PatchContent& content, int bzip2Level) {
  Bytes patch;
  const bool classic = patchwriter::AssemblePatch(content, bzip2Level, patch) &&
                       WriteFile(directory + "/" + name, old, patch);
  const bool zstd = patchwriter::AssemblePatch(content, patchwriter::PatchFormat::kZstd, 3, patch) &&
                    WriteFile(directory + "/" + name + ".zstd", old, patch);
  if (!classic || !zstd) fprintf(stderr, "could not write seed %s\n", name.c_str());
  return classic && zstd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  struct Pair {
    const char* name;
    Bytes old, updated;
  };
  const Pair pairs[] = {
      {"noise", Generated(2000, 1, false), Edited(Generated(2000, 1, false))},
      {"records", Generated(3000, 2, true), Edited(Generated(3000, 2, true))},
      {"from-empty", {}, Generated(200, 3, false)},
      {"to-empty", Generated(200, 4, true), {}},
      {"tiny", {'a', 'b', 'c'}, {'a', 'x', 'c', 'd'}},
  };
  for (const Pair& pair : pairs) {
    const patchwriter::PatchContent content = patchwriter::ComputeDifference(
        pair.old.data(), pair.old.size(), pair.updated.data(), pair.updated.size(),
        patchwriter::PatchFormat::kBsdiff40);
    if (!Write(directory, pair.name, pair.old, content, 9)) return 1;
  }
  // Streams of several bzip2 blocks (level 1: 100 kB each), which are
  // decoded block by block: long diff and extra runs, and thousands of short
  // triples for a long control stream.
  {
    patchwriter::PatchContent content;
    // Structured bytes compress well: a few hundred kB of them make a small
    // input. The old file can be short; bytes past it keep their diff value.
    content.triples = {{125000, 125000, 0}, {125000, 125000, -1000}};
    content.diff = Generated(250000, 6, true);
    content.extra = Generated(250000, 7, true);
    content.newSize = 500000;
    if (!Write(directory, "multi-block", Generated(3000, 8, false), content, 1)) return 1;
    content.triples.clear();
    for (int64_t t = 0; t < 9000; ++t) content.triples.push_back({30 + t % 7, 20 + t % 5, t % 3 - 1});
    content.newSize = 0;
    for (const patchwriter::PatchTriple& triple : content.triples) {
      content.newSize += triple.diffLength + triple.extraLength;
    }
    content.diff = Generated(size_t(content.newSize), 9, true);
    content.extra = Generated(size_t(content.newSize), 10, true);
    if (!Write(directory, "many-triples", Generated(3000, 11, true), content, 1)) return 1;
  }
  // Negative seeks and bytes outside the old file, by hand.
  patchwriter::PatchContent content;
  content.triples = {{0, 0, -3}, {6, 2, 5}, {0, 0, -100}, {2, 0, 0}};
  content.diff = {1, 2, 3, 4, 5, 6, 7, 8};
  content.extra = {'x', 'y'};
  content.newSize = 10;
  return Write(directory, "seeks", {'o', 'l', 'd', 'f', 'i', 'l', 'e'}, content, 9) ? 0 : 1;
}
