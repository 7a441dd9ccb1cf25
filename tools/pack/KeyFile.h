#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Signature.h"

// The publisher's Ed25519 key pair in files, as `tarn-pack --new-key FILE`
// writes them: FILE holds the private key, one line
//   tarn-ed25519-secret <64 hex digits: the 32-byte seed>
// and FILE.pub the public key,
//   tarn-ed25519-public <64 hex digits>
// The seed alone makes the whole key again.

using ScriptSignature = std::array<uint8_t, kSignatureSize>;

// A private key held in memory, wiped when it goes.
class SigningKey {
 public:
  SigningKey() = default;
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // Reads FILE as --new-key wrote it; a file of any other form is refused.
  bool Load(const std::string& file, std::string& error);
  const PublisherKey& Public() const { return public_; }
  ScriptSignature Sign(const std::string& message) const;

 private:
  unsigned char secret_[64] = {};
  PublisherKey public_{};
};

// A new key pair in FILE (created with permissions for its owner alone) and
// FILE.pub; refused if either exists, and neither is left after a failure.
bool MakeKeyFiles(const std::string& file, PublisherKey& publicKey, std::string& error);

// tarn-pack --new-key FILE: 0 with the public key printed on `out`, 1 with
// the reason on `err`.
int RunNewKey(const std::string& file, FILE* out, FILE* err);

// The public key file beside a private key file.
std::string PublicKeyPath(const std::string& file);
