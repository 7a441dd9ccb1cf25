/*
 * Derives an Ed25519 key pair with libsodium from one repeated seed byte, signs with its secret
 * half until the destructor wipes it, and turns content into the hexadecimal text of its SHA-256.
 */
#include "tests/support/TestPublisher.h"

#include <sodium/crypto_sign_ed25519.h>
#include <sodium/utils.h>

#include <cstring>

TestPublisher::TestPublisher(uint8_t seed) {
  unsigned char seedBytes[crypto_sign_ed25519_SEEDBYTES];
  // Filling the whole seed with one byte gives the same pair on every run.
  memset(seedBytes, seed, sizeof seedBytes);
  crypto_sign_ed25519_seed_keypair(key_.data(), secret_, seedBytes);
}

TestPublisher::~TestPublisher() { sodium_memzero(secret_, sizeof secret_); }

std::string TestPublisher::Sign(const std::string& message) const {
  unsigned char signature[crypto_sign_ed25519_BYTES];
  crypto_sign_ed25519_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_);
  return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

std::string Sha256Of(const std::string& content) {
  Sha256 hash;
  hash.Update(content.data(), content.size());
  return Sha256Hex(hash.Finish());
}
