#pragma once

#include <cstdint>
#include <string>

#include "core/Sha256.h"
#include "core/Signature.h"

// A publisher's key pair made from a fixed seed, so that tests sign scripts
// as tarn-pack would and stamp its public key into an updater.
class TestPublisher {
 public:
  explicit TestPublisher(uint8_t seed);
  ~TestPublisher();
  const PublisherKey& Key() const { return key_; }
  // UpdaterScript.sig's content: the signature of exactly these bytes.
  std::string Sign(const std::string& message) const;

 private:
  PublisherKey key_{};
  unsigned char secret_[64] = {};
};

// The script's hex form of a shipped file's SHA-256.
std::string Sha256Of(const std::string& content);
