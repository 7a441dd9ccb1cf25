// differ-costs [-j N] [--model T,E,Z,C,R]... OLD NEW [OLD NEW]...: what the
// zstd format's patch of each pair would take under each cost model, without
// matching again for each model. Each pair is matched once keeping every
// stretch; each model then drops the stretches it finds too dear, as the
// Differ would, and the blocks are coded at the tools' level. Blocks above
// 16 MiB are coded in independent 8 MiB frames side by side (a few tenths of
// a percent above one frame, the same for every model) to keep a run short.
// --small codes the blocks below BYTES at LEVEL instead.
// With --fit it prints, for each pair's stretches coded in 1 MiB pieces, the
// counts the model weighs and the bytes zstd spent on them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "patch/Differ.h"
#include "patch/Format.h"
#include "patch/PatchWriter.h"

namespace {

using patchwriter::CostModel;

// Blocks below this size are coded at smallLevel (--small BYTES LEVEL).
size_t smallBelow = 0;
int smallLevel = patchwriter::kZstdLevel;
using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const char* path) {
  Bytes data;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    fprintf(stderr, "differ-costs: cannot open %s\n", path);
    exit(1);
  }
  unsigned char buffer[1 << 16];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) data.insert(data.end(), buffer, buffer + n);
  fclose(file);
  return data;
}

struct Stretch {
  size_t newStart, length;
  int64_t oldStart;
};

// The stretches a content's triples describe.
std::vector<Stretch> StretchesOf(const patchwriter::PatchContent& content) {
  std::vector<Stretch> stretches;
  int64_t oldPos = 0;
  size_t newPos = 0;
  for (const patchwriter::PatchTriple& t : content.triples) {
    if (t.diffLength > 0) stretches.push_back({newPos, size_t(t.diffLength), oldPos});
    newPos += size_t(t.diffLength + t.extraLength);
    oldPos += t.diffLength + t.oldSeek;
  }
  return stretches;
}

unsigned char Base(const Bytes& old, int64_t q) {
  return q >= 0 && size_t(q) < old.size() ? old[size_t(q)] : 0;
}

struct Counts {
  int64_t zeros = 0, changes = 0, repeated = 0;
};

// The model's choice for each stretch, in the Differ's own code.
std::vector<Stretch> Kept(const std::vector<Stretch>& stretches, const Bytes& old, const Bytes& updated,
                          const CostModel& model) {
  std::vector<Stretch> kept;
  for (const Stretch& s : stretches) {
    if (patchwriter::PaysItsWay({s.newStart, s.length, s.oldStart - int64_t(s.newStart)}, old.data(), old.size(),
                                updated.data(), model))
      kept.push_back(s);
  }
  return kept;
}

void Parallel(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next(0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  for (std::thread& thread : threads) thread.join();
}

// Bytes of the block in the zstd format (see the top).
size_t CodedSize(const Bytes& block, unsigned jobs) {
  const size_t piece = size_t(8) << 20;
  const size_t pieces = block.size() > (size_t(16) << 20) ? (block.size() + piece - 1) / piece : 1;
  std::vector<size_t> sizes(pieces);
  Parallel(pieces, jobs, [&](size_t i) {
    const size_t begin = pieces == 1 ? 0 : i * piece;
    const size_t end = pieces == 1 ? block.size() : std::min(block.size(), begin + piece);
    Bytes frame;
    const int level = block.size() < smallBelow ? smallLevel : patchwriter::kZstdLevel;
    if (!patchwriter::CompressZstdFrame(block.data() + begin, end - begin, level, frame))
      exit(2);
    sizes[i] = frame.size();
  });
  size_t total = 0;
  for (size_t size : sizes) total += size;
  return total;
}

struct Blocks {
  Bytes control, diff, extra;
};

Blocks Build(const std::vector<Stretch>& kept, const Bytes& old, const Bytes& updated) {
  Blocks blocks;
  const auto triple = [&](int64_t a, int64_t b, int64_t c) {
    for (int64_t v : {a, b, c}) {
      unsigned char bytes[patchformat::kIntegerSize];
      patchformat::EncodeInteger(v, bytes);
      blocks.control.insert(blocks.control.end(), bytes, bytes + patchformat::kIntegerSize);
    }
  };
  // The same shape as the Differ's: a first triple adding nothing.
  const size_t first = kept.empty() ? updated.size() : kept[0].newStart;
  blocks.extra.insert(blocks.extra.end(), updated.begin(), updated.begin() + first);
  triple(0, int64_t(first), kept.empty() ? 0 : kept[0].oldStart);
  for (size_t i = 0; i < kept.size(); ++i) {
    const Stretch& s = kept[i];
    for (size_t k = 0; k < s.length; ++k)
      blocks.diff.push_back(static_cast<unsigned char>(updated[s.newStart + k] - Base(old, s.oldStart + int64_t(k))));
    const size_t end = s.newStart + s.length;
    const size_t gapEnd = i + 1 < kept.size() ? kept[i + 1].newStart : updated.size();
    blocks.extra.insert(blocks.extra.end(), updated.begin() + end, updated.begin() + gapEnd);
    const int64_t oldEnd = s.oldStart + int64_t(s.length);
    const int64_t next = i + 1 < kept.size() ? kept[i + 1].oldStart : oldEnd;
    triple(int64_t(s.length), int64_t(gapEnd - end), next - oldEnd);
  }
  return blocks;
}

// Per 1 MiB of diff bytes: zeros, changes, repeated changes, coded bytes; per
// 1 MiB of new bytes: their coded bytes.
void Fit(const char* name, const std::vector<Stretch>& stretches, const Bytes& old, const Bytes& updated,
         unsigned jobs) {
  const Blocks all = Build(stretches, old, updated);
  const size_t piece = size_t(1) << 20;
  std::vector<Counts> counts((all.diff.size() + piece - 1) / piece);
  {
    // Counted as the model counts them, stretch by stretch.
    size_t at = 0;
    for (const Stretch& s : stretches) {
      std::array<unsigned char, 16> recent = {};
      for (size_t k = 0; k < s.length; ++k, ++at) {
        const unsigned char change = all.diff[at];
        Counts& c = counts[at / piece];
        if (change == 0) {
          ++c.zeros;
          continue;
        }
        if (std::find(recent.begin(), recent.end(), change) != recent.end()) ++c.repeated;
        else ++c.changes;
        std::rotate(recent.rbegin(), recent.rbegin() + 1, recent.rend());
        recent[0] = change;
      }
    }
  }
  std::vector<size_t> diffCoded(counts.size());
  Parallel(counts.size(), jobs, [&](size_t i) {
    Bytes frame;
    const size_t end = std::min(all.diff.size(), (i + 1) * piece);
    patchwriter::CompressZstdFrame(all.diff.data() + i * piece, end - i * piece, patchwriter::kZstdLevel, frame);
    diffCoded[i] = frame.size();
  });
  for (size_t i = 0; i < counts.size(); ++i)
    printf("diff %s %lld %lld %lld %zu\n", name, (long long)counts[i].zeros, (long long)counts[i].changes,
           (long long)counts[i].repeated, diffCoded[i]);
  const size_t extraPieces = (all.extra.size() + piece - 1) / piece;
  std::vector<size_t> extraCoded(extraPieces);
  Parallel(extraPieces, jobs, [&](size_t i) {
    Bytes frame;
    const size_t end = std::min(all.extra.size(), (i + 1) * piece);
    patchwriter::CompressZstdFrame(all.extra.data() + i * piece, end - i * piece, patchwriter::kZstdLevel, frame);
    extraCoded[i] = frame.size();
  });
  for (size_t i = 0; i < extraPieces; ++i)
    printf("extra %s %zu %zu\n", name, std::min(piece, all.extra.size() - i * piece), extraCoded[i]);
  Bytes frame;
  patchwriter::CompressZstdFrame(all.control.data(), all.control.size(), patchwriter::kZstdLevel, frame);
  printf("control %s %zu %zu\n", name, stretches.size() + 1, frame.size());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = 6;
  bool fit = false;
  std::vector<CostModel> models;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
      jobs = unsigned(atoi(argv[++i]));
    } else if (strcmp(argv[i], "--small") == 0 && i + 2 < argc) {
      smallBelow = size_t(atoll(argv[++i]));
      smallLevel = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--fit") == 0) {
      fit = true;
    } else if (strcmp(argv[i], "--model") == 0 && i + 1 < argc) {
      long long v[5];
      if (sscanf(argv[++i], "%lld,%lld,%lld,%lld,%lld", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) return 1;
      models.push_back({v[0], v[1], v[2], v[3], v[4]});
    } else {
      files.push_back(argv[i]);
    }
  }
  if (models.empty()) models.push_back(patchwriter::CostModelFor(patchwriter::PatchFormat::kZstd));
  if (files.empty() || files.size() % 2 != 0) {
    fprintf(stderr, "usage: differ-costs [-j N] [--fit] [--small BYTES LEVEL] [--model T,E,Z,C,R]... OLD NEW [OLD NEW]...\n");
    return 1;
  }
  // Every stretch pays: nothing costs anything and a new byte a great deal.
  const CostModel keepAll = {0, int64_t(1) << 30, 0, 0, 0};
  std::vector<size_t> totals(models.size());
  for (size_t f = 0; f < files.size(); f += 2) {
    const Bytes old = ReadAll(files[f]), updated = ReadAll(files[f + 1]);
    patchwriter::PatchContent content;
    if (!patchwriter::TryComputeDifference(old.data(), old.size(), updated.data(), updated.size(), keepAll,
                                           content))
      return 3;
    const std::vector<Stretch> stretches = StretchesOf(content);
    content = patchwriter::PatchContent();
    if (fit) {
      Fit(files[f + 1], stretches, old, updated, jobs);
      continue;
    }
    printf("%s", files[f + 1]);
    for (size_t m = 0; m < models.size(); ++m) {
      const std::vector<Stretch> kept = Kept(stretches, old, updated, models[m]);
      const Blocks blocks = Build(kept, old, updated);
      const size_t size = 32 + CodedSize(blocks.control, jobs) + CodedSize(blocks.diff, jobs) +
                          CodedSize(blocks.extra, jobs);
      totals[m] += size;
      printf(" %zu", size);
      fflush(stdout);
    }
    printf("\n");
  }
  if (!fit) {
    printf("total");
    for (size_t total : totals) printf(" %zu", total);
    printf("\n");
  }
  return 0;
}
