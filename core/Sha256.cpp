/*
 * Computes SHA-256 over data fed in pieces, on libsodium's state laid over each object's own byte
 * buffer, and turns digests to and from hex text. The constructor starts the state, Update takes
 * the pieces in order, and Finish pads and ends the hash. On x86 a processor check made once at
 * start-up decides whether Update compresses blocks with SHA instructions or leaves them to
 * libsodium. Both ways keep the same state between calls, so Finish need not know which one ran.
 */
#include "core/Sha256.h"

#include <sodium/crypto_hash_sha256.h>

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TARN_SHA_EXTENSIONS 1
#endif

namespace {

// The header can only promise raw bytes, so the size and alignment they must offer libsodium's
// type are checked here, when compiling.
crypto_hash_sha256_state* State(unsigned char* buffer) {
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(Sha256), "state room");
  static_assert(alignof(crypto_hash_sha256_state) <= 8, "state alignment");
  return reinterpret_cast<crypto_hash_sha256_state*>(buffer);
}

// The digit's value, or -1 for any other character, the ending NUL included.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

#if defined(TARN_SHA_EXTENSIONS)

// The standard's round constants, four to a step; the aligned load in CompressBlocks faults unless
// the table is 16-byte aligned.
alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The compression function on `blocks` blocks of 64 bytes with the
// processor's SHA instructions (Intel's SHA extensions, 2013), four rounds
// a step, the message schedule kept in four registers in turn.
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer)) void CompressBlocks(uint32_t state[8],
                                                                 const unsigned char* data,
                                                                 size_t blocks) {
  // SHA-256 reads its words big-endian: this mask reverses the bytes within each 32-bit word, so
  // 01 02 03 04 loads as 0x01020304.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i swapped = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
  __m128i state0 = _mm_alignr_epi8(swapped, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, swapped, 0xf0);      // CDGH
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i saved0 = state0, saved1 = state1;
    __m128i message[4];
    for (int step = 0; step < 16; ++step) {
      __m128i& current = message[step % 4];
      if (step < 4)
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * step)),
                                   byteOrder);
      __m128i words = _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * step)));
      // One instruction does two rounds, with the two low words of `words`, and the state's halves
      // swap roles. The second call, after the shuffle has brought the high words down, swaps them
      // back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, words);
      if (step >= 3 && step <= 14) {
        __m128i& next = message[(step + 1) % 4];
        // Finishes the four schedule words of the next step. This must come before the msg1 below,
        // which overwrites the register the alignr reads here.
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, message[(step + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
      }
      words = _mm_shuffle_epi32(words, 0x0e);
      state0 = _mm_sha256rnds2_epu32(state0, state1, words);
      // Begins the words needed three steps later: step 1 starts on register 0, which step 3
      // finishes and step 4 uses.
      if (step >= 1 && step <= 12) {
        __m128i& previous = message[(step + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, current);
      }
    }
    state0 = _mm_add_epi32(state0, saved0);
    state1 = _mm_add_epi32(state1, saved1);
  }
  swapped = _mm_shuffle_epi32(state0, 0x1b);  // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xb1);   // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(swapped, state1, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(state1, swapped, 8));
}

bool HasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // CompressBlocks is built for all three instruction sets, and a processor lacking one would stop
  // on an illegal instruction.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSE4_1) == 0 || (ecx & bit_SSSE3) == 0)
    return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_SHA) != 0;
}

// Still false while static objects set up earlier are running; they hash through libsodium, with
// the same result.
const bool kHasShaExtensions = HasShaExtensions();

// libsodium's update on libsodium's state, whole blocks compressed by the
// processor: its final step then pads and ends the same hash.
void UpdateWithExtensions(crypto_hash_sha256_state* state, const unsigned char* in, size_t size) {
  // An empty piece may come with no bytes at all: memcpy may not be given null.
  if (size == 0) return;
  // `count` is in bits, so this is how many bytes wait in `buf`. Two pieces of 100 bytes: the
  // first compresses one block and leaves 36; the second adds 28 to fill that block, compresses
  // one more and leaves 8.
  const size_t held = size_t((state->count >> 3) & 63);
  state->count += uint64_t(size) << 3;
  // A piece that exactly fills the block goes on, so `buf` never keeps a full one between calls.
  if (size < 64 - held) {
    memcpy(state->buf + held, in, size);
    return;
  }
  if (held > 0) {
    memcpy(state->buf + held, in, 64 - held);
    CompressBlocks(state->state, state->buf, 1);
    in += 64 - held;
    size -= 64 - held;
  }
  // Straight from the caller's memory, without a copy; with less than a block left this does
  // nothing and the tail is only kept.
  CompressBlocks(state->state, in, size / 64);
  memcpy(state->buf, in + size / 64 * 64, size % 64);
}

#endif

}  // namespace

Sha256::Sha256() { crypto_hash_sha256_init(State(state_)); }

void Sha256::Update(const void* data, size_t size) {
#if defined(TARN_SHA_EXTENSIONS)
  if (kHasShaExtensions) {
    UpdateWithExtensions(State(state_), static_cast<const unsigned char*>(data), size);
    return;
  }
#endif
  crypto_hash_sha256_update(State(state_), static_cast<const unsigned char*>(data), size);
}

void Sha256::UpdatePortable(const void* data, size_t size) {
  crypto_hash_sha256_update(State(state_), static_cast<const unsigned char*>(data), size);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest;
  crypto_hash_sha256_final(State(state_), digest.data());
  return digest;
}

// High half first: the byte 0xa7 becomes "a7".
std::string Sha256Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// Parses into a local copy, so `digest` is left as it was when the text is refused.
bool ParseSha256Hex(const char* text, Sha256Digest& digest) {
  if (text == nullptr) return false;
  Sha256Digest parsed;
  for (size_t i = 0; i < parsed.size(); ++i) {
    // A NUL ends the text early and fails as a digit, before anything past it is read.
    const int high = HexValue(text[2 * i]);
    if (high < 0) return false;
    const int low = HexValue(text[2 * i + 1]);
    if (low < 0) return false;
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // The text must end right after its 64th digit; a longer one is refused.
  if (text[2 * parsed.size()] != '\0') return false;
  digest = parsed;
  return true;
}
