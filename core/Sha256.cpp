/*
 * Wraps libsodium's incremental SHA-256 behind a plain byte buffer and turns digests into hex text
 * and back. The constructor starts the state, Update feeds it and Finish closes it, each reaching
 * the buffer through the same checked cast.
 */
#include "core/Sha256.h"

#include <sodium/crypto_hash_sha256.h>

namespace {

crypto_hash_sha256_state* State(unsigned char* buffer) {
  // If the library's state outgrew the buffer, the build would stop here instead of the hash
  // writing past the object.
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(Sha256), "state room");
  static_assert(alignof(crypto_hash_sha256_state) <= 8, "state alignment");
  return reinterpret_cast<crypto_hash_sha256_state*>(buffer);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Sha256::Sha256() { crypto_hash_sha256_init(State(state_)); }

void Sha256::Update(const void* data, size_t size) {
  crypto_hash_sha256_update(State(state_), static_cast<const unsigned char*>(data), size);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest;
  crypto_hash_sha256_final(State(state_), digest.data());
  return digest;
}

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

bool ParseSha256Hex(const char* text, Sha256Digest& digest) {
  if (text == nullptr) return false;
  Sha256Digest parsed;
  for (size_t i = 0; i < parsed.size(); ++i) {
    // A NUL ends the text early and fails as a digit, before anything past it is read.
    const int high = HexValue(text[2 * i]);
    if (high < 0) return false;
    const int low = HexValue(text[2 * i + 1]);
    if (low < 0) return false;
    // "7f" gives 7 << 4 | 15, which is 127.
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // A 65th character fails the whole text. The caller's digest is written only after this test, so
  // a failure leaves it untouched.
  if (text[2 * parsed.size()] != '\0') return false;
  digest = parsed;
  return true;
}
