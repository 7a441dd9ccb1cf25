/*
 * Builds the benchmark's old file from entries of mixed kinds, then derives the new one by cutting
 * the old into pieces, rearranging them and scattering byte edits over the result. Each of the two
 * builders passes a single seeded generator through its helpers, so the number and order of draws
 * decide the bytes. A change to either alters the output and calls for a new kGeneratorVersion in
 * tarn-bench, which keeps generated files between runs.
 */
#include "bench/BenchFiles.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace benchfiles {
namespace {

class Random {
 public:
  // A zero state would yield zeros forever; the + 1 keeps seed 0 usable.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t Next() {
    // xorshift64*: fast, and the same sequence everywhere.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  size_t Between(size_t low, size_t high) { return low + size_t(Next() % (high - low + 1)); }
  void Fill(uint8_t* out, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      const uint64_t value = Next();
      memcpy(out + i, &value, 8);
    }
    // Each leftover byte costs a whole draw: 11 bytes take one draw for eight and three more.
    for (; i < size; ++i) out[i] = uint8_t(Next());
  }

 private:
  uint64_t state_;
};

void AppendNoise(Bytes& out, size_t size, Random& random) {
  const size_t at = out.size();
  out.resize(at + size);
  random.Fill(out.data() + at, size);
}

void AppendRecords(Bytes& out, size_t size, Random& random) {
  static const char* const kinds[] = {"sword", "shield", "potion", "scroll", "ring", "helm"};
  const size_t end = out.size() + size;
  std::string record;
  while (out.size() < end) {
    record = "<item id=\"" + std::to_string(random.Next() % 100000) + "\" kind=\"" +
             kinds[random.Next() % 6] + "\" weight=\"" + std::to_string(random.Next() % 50) +
             "\" price=\"" + std::to_string(random.Next() % 9000) + "\"/>\n";
    out.insert(out.end(), record.begin(), record.end());
  }
  // The last record usually overshoots, so it is cut to give exactly the size asked for.
  out.resize(end);
}

void AppendTable(Bytes& out, size_t size, Random& random) {
  // Slowly varying little-endian 32-bit values, like vertex or height data.
  const size_t end = out.size() + size;
  uint32_t value = uint32_t(random.Next());
  while (out.size() + 4 <= end) {
    // Steps run from -32 to +31; unsigned arithmetic simply wraps past zero.
    value += uint32_t(random.Next() % 64) - 32;
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(value >> (8 * k)));
  }
  out.resize(end, 0);
}

}  // namespace

Bytes MakeOld(size_t size, uint64_t seed) {
  Random random(seed);
  Bytes out;
  out.reserve(size + (2u << 20));
  while (out.size() < size) {
    const size_t entry = std::min(random.Between(4 << 10, 2 << 20), size - out.size());
    const uint64_t kind = random.Next() % 100;
    if (kind < 40) {
      AppendNoise(out, entry, random);
    } else if (kind < 65) {
      AppendRecords(out, entry, random);
    } else if (kind < 85) {
      AppendTable(out, entry, random);
    } else if (kind < 90) {
      out.resize(out.size() + entry, 0);
    } else if (out.size() > entry) {
      // The check above keeps the divisor above zero. When it fails, nothing is appended and the
      // loop draws another entry.
      const size_t from = size_t(random.Next() % (out.size() - entry));
      out.insert(out.end(), out.begin() + ptrdiff_t(from), out.begin() + ptrdiff_t(from + entry));
    }
  }
  out.resize(size);
  return out;
}

Bytes MakeNew(const Bytes& old, uint64_t seed) {
  Random random(seed);
  // Cut the old file into pieces, then drop, move and insert pieces.
  struct Piece {
    size_t start, length;
    // Filled with noise instead of copied from the old file; start is then ignored.
    bool fresh;
  };
  std::vector<Piece> pieces;
  for (size_t at = 0; at < old.size();) {
    const size_t length = std::min(random.Between(64 << 10, 4 << 20), old.size() - at);
    pieces.push_back({at, length, false});
    at += length;
  }
  std::vector<Piece> edited;
  std::vector<Piece> moved;
  for (const Piece& piece : pieces) {
    // One roll decides: 4% dropped, 4% moved, 6% trimmed, 8% followed by fresh noise, 78% kept
    // unchanged.
    const uint64_t roll = random.Next() % 100;
    if (roll < 4) continue;  // removed
    if (roll < 8) {
      moved.push_back(piece);
      continue;
    }
    if (roll < 14) {
      // A removed stretch inside the piece.
      const size_t cut = random.Between(1 << 10, 256 << 10) % (piece.length / 2 + 1);
      // The cut is at most half the piece. Cutting 30 bytes at 20 from a piece of 100 leaves 0-19
      // and 50-99.
      const size_t at = random.Next() % (piece.length - cut + 1);
      edited.push_back({piece.start, at, false});
      edited.push_back({piece.start + at + cut, piece.length - at - cut, false});
    } else {
      edited.push_back(piece);
    }
    if (roll >= 14 && roll < 22) edited.push_back({0, random.Between(1 << 10, 512 << 10), true});
  }
  for (const Piece& piece : moved) {
    // Moved pieces wait until the others are placed, so they can land anywhere. The + 1 allows the
    // very end and an empty list.
    edited.insert(edited.begin() + ptrdiff_t(random.Next() % (edited.size() + 1)), piece);
  }

  Bytes out;
  out.reserve(old.size() + old.size() / 8);
  for (const Piece& piece : edited) {
    if (piece.fresh) {
      AppendNoise(out, piece.length, random);
    } else {
      out.insert(out.end(), old.begin() + ptrdiff_t(piece.start),
                 old.begin() + ptrdiff_t(piece.start + piece.length));
    }
  }
  // Scattered edits: about one changed byte per 16 kB, some in short bursts.
  const size_t edits = out.size() / (16 << 10);
  for (size_t i = 0; i < edits; ++i) {
    // An output under 16 KiB gets no edits, so this never divides by zero.
    const size_t at = size_t(random.Next() % out.size());
    const size_t burst = random.Next() % 8 == 0 ? random.Between(2, 40) : 1;
    for (size_t k = 0; k < burst && at + k < out.size(); ++k) out[at + k] = uint8_t(random.Next());
  }
  return out;
}

}  // namespace benchfiles
