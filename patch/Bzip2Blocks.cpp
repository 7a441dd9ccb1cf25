#include "patch/Bzip2Blocks.h"

#include <cstring>

#include <bzlib.h>

namespace bzip2blocks {

namespace {

constexpr uint64_t kMagicMask = (uint64_t(1) << kMagicBits) - 1;

// For each byte value, the shifts s at which it can be the second byte of a
// magic starting s bits into the byte before: bits 0-7 for the block magic,
// 8-15 for the end magic. Only about one byte in sixteen passes, so the
// search costs little more than a pass over the data.
struct SecondByteTable {
  uint16_t shifts[256] = {};
  SecondByteTable() {
    for (int s = 0; s < 8; ++s) {
      shifts[(kBlockMagic >> (32 + s)) & 0xFF] |= uint16_t(1u << s);
      shifts[(kEndMagic >> (32 + s)) & 0xFF] |= uint16_t(1u << (8 + s));
    }
  }
};
const SecondByteTable kSecondByte;

class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}

  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if ((bits_ & 7) == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= static_cast<unsigned char>(0x80u >> (bits_ & 7));
      ++bits_;
    }
  }

  // Bits [from, from + count) of `data`, a whole byte at a time once the
  // output is aligned.
  void Append(const unsigned char* data, uint64_t from, uint64_t count) {
    while (count > 0 && (bits_ & 7) != 0) {
      const int take = count < 8 ? int(count) : 8;
      const int room = 8 - int(bits_ & 7);
      const int n = take < room ? take : room;
      Put(ReadBits(data, from, n), n);
      from += uint64_t(n);
      count -= uint64_t(n);
    }
    const size_t whole = size_t(count / 8);
    const unsigned char* in = data + from / 8;
    const int shift = int(from & 7);
    const size_t at = out_.size();
    out_.resize(at + whole);
    unsigned char* out = out_.data() + at;
    if (shift == 0) {
      memcpy(out, in, whole);
    } else {
      for (size_t k = 0; k < whole; ++k) {
        out[k] = static_cast<unsigned char>((in[k] << shift) | (in[k + 1] >> (8 - shift)));
      }
    }
    bits_ += uint64_t(whole) * 8;
    from += uint64_t(whole) * 8;
    count -= uint64_t(whole) * 8;
    if (count > 0) Put(ReadBits(data, from, int(count)), int(count));
  }

  uint64_t Bits() const { return bits_; }

 private:
  std::vector<unsigned char>& out_;
  uint64_t bits_ = 0;
};

// A tiny one-block stream from libbzip2 itself, its block's bits used as the
// lead of wrapped blocks.
struct Lead {
  std::vector<unsigned char> stream;
  uint64_t bits = 0;  // the block's, from bit 32
  uint32_t crc = 0;
  uint32_t output = 0;
};

struct Leads {
  bool ready = false;
  Lead byResidue[8];  // indexed by the block's length in bits, mod 8

  Leads() {
    bool found[8] = {};
    int missing = 8;
    uint32_t seed = 12345;
    for (int attempt = 0; attempt < 4000 && missing > 0; ++attempt) {
      char input[48];
      const uint32_t length = 1 + uint32_t(attempt % 40);
      for (uint32_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        input[i] = char('a' + (seed >> 24) % 26);
      }
      char compressed[256];
      unsigned int compressedSize = sizeof compressed;
      if (BZ2_bzBuffToBuffCompress(compressed, &compressedSize, input, length, 1, 0, 30) != BZ_OK) return;
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(compressed);
      uint64_t end = 0;
      if (compressedSize < 4 + 10 + 10 || ReadBits(bytes, kHeaderBits, kMagicBits) != kBlockMagic ||
          FindMagic(bytes, compressedSize, kHeaderBits + kMagicBits, end) != Magic::kEnd) {
        continue;
      }
      // The real end magic is the last thing in the stream; an earlier hit
      // would be the pattern inside the block.
      const uint64_t total = uint64_t(compressedSize) * 8;
      if (end + kMagicBits + 32 > total || end + kMagicBits + 32 + 8 <= total) continue;
      const uint64_t bits = end - kHeaderBits;
      Lead& lead = byResidue[bits % 8];
      if (found[bits % 8]) continue;
      found[bits % 8] = true;
      --missing;
      lead.stream.assign(bytes, bytes + compressedSize);
      lead.bits = bits;
      lead.crc = uint32_t(ReadBits(bytes, kHeaderBits + kMagicBits, 32));
      lead.output = length;
    }
    ready = missing == 0;
  }
};

const Leads& GetLeads() {
  static const Leads leads;
  return leads;
}

}  // namespace

uint64_t ReadBits(const unsigned char* data, uint64_t bit, int count) {
  const uint64_t last = bit + uint64_t(count) - 1;
  uint64_t value = 0;
  for (uint64_t byte = bit / 8; byte <= last / 8; ++byte) value = (value << 8) | data[byte];
  value >>= 7 - (last & 7);
  return count == 64 ? value : value & ((uint64_t(1) << count) - 1);
}

Magic FindMagic(const unsigned char* data, size_t size, uint64_t fromBit, uint64_t& foundBit) {
  const uint64_t totalBits = uint64_t(size) * 8;
  if (totalBits < kMagicBits) return Magic::kNone;
  for (size_t i = size_t(fromBit / 8); i + 1 < size; ++i) {
    const uint16_t shifts = kSecondByte.shifts[data[i + 1]];
    if (shifts == 0) continue;
    for (int s = 0; s < 8; ++s) {
      if ((shifts & (0x101u << s)) == 0) continue;
      const uint64_t bit = uint64_t(i) * 8 + uint64_t(s);
      if (bit < fromBit) continue;
      if (bit + kMagicBits > totalBits) return Magic::kNone;
      const uint64_t window = ReadBits(data, bit, kMagicBits) & kMagicMask;
      if (window == kBlockMagic) {
        foundBit = bit;
        return Magic::kBlock;
      }
      if (window == kEndMagic) {
        foundBit = bit;
        return Magic::kEnd;
      }
    }
  }
  return Magic::kNone;
}

bool WrapBlock(char level, const unsigned char* data, uint64_t fromBit, uint64_t bits, uint32_t blockCrc,
               WrappedBlock& out) {
  const Leads& leads = GetLeads();
  if (!leads.ready) return false;
  const Lead& lead = leads.byResidue[(8 - bits % 8) % 8];
  out.bytes.clear();
  out.bytes.reserve(size_t(bits / 8) + lead.stream.size() + 16);
  BitWriter writer(out.bytes);
  writer.Put('B', 8);
  writer.Put('Z', 8);
  writer.Put('h', 8);
  writer.Put(static_cast<unsigned char>(level), 8);
  writer.Append(lead.stream.data(), kHeaderBits, lead.bits);
  writer.Append(data, fromBit, bits);
  out.blockEnd = size_t(writer.Bits() / 8);
  writer.Put(kEndMagic, kMagicBits);
  writer.Put(FoldCrc(FoldCrc(0, lead.crc), blockCrc), 32);
  out.leadOutput = lead.output;
  return true;
}

}  // namespace bzip2blocks
