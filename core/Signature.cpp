/*
 * Checks a detached Ed25519 signature through libsodium, with the key and signature sizes pinned
 * at compile time.
 */
#include "core/Signature.h"

#include <sodium/crypto_sign_ed25519.h>

static_assert(kSignatureSize == crypto_sign_ed25519_BYTES, "signature size");
static_assert(sizeof(PublisherKey) == crypto_sign_ed25519_PUBLICKEYBYTES, "key size");

bool VerifyScriptSignature(const PublisherKey& key, const std::string& message,
                           const std::string& signature) {
  // The library is given no signature length, so a shorter string would be read past its end.
  if (signature.size() != kSignatureSize) return false;
  return crypto_sign_ed25519_verify_detached(
             reinterpret_cast<const unsigned char*>(signature.data()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
             key.data()) == 0;
}
