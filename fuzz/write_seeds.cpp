// Writes the fuzzer's seed corpus: real patches from tarn-diff's code on a
// few small generated pairs, plus hand-shaped edge cases.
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

bool Write(const std::string& directory, const std::string& name, const Bytes& old,
           const Bytes& patch) {
  const Bytes input = fuzzinput::Join(old, patch);
  const std::string path = directory + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(input.data(), 1, input.size(), file) == input.size();
  return fclose(file) == 0 && written;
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
        pair.old.data(), pair.old.size(), pair.updated.data(), pair.updated.size());
    Bytes patch;
    if (!patchwriter::AssemblePatch(content, 9, patch) || !Write(directory, pair.name, pair.old, patch)) {
      fprintf(stderr, "could not write seed %s\n", pair.name);
      return 1;
    }
  }
  // Negative seeks and bytes outside the old file, by hand.
  patchwriter::PatchContent content;
  content.triples = {{0, 0, -3}, {6, 2, 5}, {0, 0, -100}, {2, 0, 0}};
  content.diff = {1, 2, 3, 4, 5, 6, 7, 8};
  content.extra = {'x', 'y'};
  content.newSize = 10;
  Bytes patch;
  if (!patchwriter::AssemblePatch(content, 9, patch) ||
      !Write(directory, "seeks", {'o', 'l', 'd', 'f', 'i', 'l', 'e'}, patch)) {
    fprintf(stderr, "could not write seed seeks\n");
    return 1;
  }
  return 0;
}
