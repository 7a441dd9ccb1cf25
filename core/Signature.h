#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using PublisherKey = std::array<uint8_t, 32>;  // Ed25519 public key
constexpr size_t kSignatureSize = 64;          // UpdaterScript.sig holds exactly these 64 raw bytes

// True when `signature` (the whole content of UpdaterScript.sig: exactly 64
// bytes) is the publisher's Ed25519 signature of exactly `message`.
bool VerifyScriptSignature(const PublisherKey& key, const std::string& message,
                           const std::string& signature);
