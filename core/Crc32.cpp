#include "core/Crc32.h"

#include <zlib.h>

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TARN_CRC_FOLDING 1
#endif

uint32_t Crc32Portable(uint32_t crc, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // zlib takes an unsigned int at a time.
  constexpr size_t kPiece = size_t(1) << 30;
  while (size > 0) {
    const size_t step = size < kPiece ? size : kPiece;
    crc = uint32_t(crc32(crc, bytes, uInt(step)));
    bytes += step;
    size -= step;
  }
  return crc;
}

#if defined(TARN_CRC_FOLDING)

namespace {

// Folding by carry-less multiplication, after Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Intel,
// 2009), in its bit-reflected form. The constants are x^k mod P(x) for the
// distances the folds cover (k = 4*128+-32 and 128+-32, then 64, reflected
// and shifted one bit), and P(x) and floor(x^64 / P(x)) for the last,
// Barrett, step.
alignas(16) const uint64_t kFold4[2] = {0x0154442bd4ull, 0x01c6e41596ull};
alignas(16) const uint64_t kFold1[2] = {0x01751997d0ull, 0x00ccaa009eull};
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124ull, 0};
alignas(16) const uint64_t kBarrett[2] = {0x01db710641ull, 0x01f7011641ull};

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i value, __m128i constants,
                                                              __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(value, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(value, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// `size` is a multiple of 16 and at least 64; `crc` is the inverted state.
__attribute__((target("pclmul,sse4.1"), force_align_arg_pointer)) uint32_t FoldBlocks(uint32_t crc, const unsigned char* p,
                                                              size_t size) {
  const __m128i* in = reinterpret_cast<const __m128i*>(p);
  __m128i x1 = _mm_xor_si128(_mm_loadu_si128(in + 0), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = _mm_loadu_si128(in + 1);
  __m128i x3 = _mm_loadu_si128(in + 2);
  __m128i x4 = _mm_loadu_si128(in + 3);
  in += 4;
  size -= 64;
  const __m128i fold4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  for (; size >= 64; size -= 64, in += 4) {
    x1 = Fold(x1, fold4, _mm_loadu_si128(in + 0));
    x2 = Fold(x2, fold4, _mm_loadu_si128(in + 1));
    x3 = Fold(x3, fold4, _mm_loadu_si128(in + 2));
    x4 = Fold(x4, fold4, _mm_loadu_si128(in + 3));
  }
  const __m128i fold1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold(x1, fold1, x2);
  x1 = Fold(x1, fold1, x3);
  x1 = Fold(x1, fold1, x4);
  for (; size >= 16; size -= 16, ++in) x1 = Fold(x1, fold1, _mm_loadu_si128(in));

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, 0, 0);
  __m128i x2r = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold1, 0x10), x2r);
  // 64 to 32.
  const __m128i fold64 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  __m128i low = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), fold64, 0x00);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), low);
  // Barrett reduction to the remainder.
  const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

const bool kCanFold = CanFold();

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  // Below a few blocks the set-up costs more than the table.
  if (!kCanFold || size < 256) return Crc32Portable(crc, data, size);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const size_t folded = size & ~size_t(15);
  crc = ~FoldBlocks(~crc, bytes, folded);
  return Crc32Portable(crc, bytes + folded, size - folded);
}

#else

uint32_t Crc32(uint32_t crc, const void* data, size_t size) { return Crc32Portable(crc, data, size); }

#endif
