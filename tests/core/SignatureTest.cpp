/*
 * Checks Ed25519 verification with a published key, message and signature, which must pass as they
 * stand. Each later check changes one thing, the key, the message or the signature, and expects a
 * refusal. The hex constants are decoded once, before the tests run, and the tests change only
 * copies of them.
 */
#include "core/Signature.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes two digits at a time, so "af82" gives the bytes 0xaf and 0x82. An odd digit at the end is
// dropped.
std::string Bytes(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return bytes;
}

// The copy has no bounds check: the hex must not decode to more bytes than a key holds.
PublisherKey Key(const char* hex) {
  const std::string bytes = Bytes(hex);
  PublisherKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// RFC 8032's Ed25519 test 3 (a two-byte message), and test 1's key as another publisher's.
const PublisherKey kKey = Key("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
const PublisherKey kOtherKey =
    Key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kMessage = Bytes("af82");
const std::string kSignature = Bytes(
    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
    "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");

TEST(SignatureTest, AcceptsThePublishersSignature) {
  ASSERT_EQ(kSignature.size(), kSignatureSize);
  EXPECT_TRUE(VerifyScriptSignature(kKey, kMessage, kSignature));
}

TEST(SignatureTest, RejectsAnyChange) {
  EXPECT_FALSE(VerifyScriptSignature(kOtherKey, kMessage, kSignature));
  for (size_t i = 0; i < kMessage.size(); ++i) {
    std::string message = kMessage;
    // Flips a single bit in each message byte in turn, starting from a fresh copy each time.
    message[i] ^= 0x01;
    EXPECT_FALSE(VerifyScriptSignature(kKey, message, kSignature)) << "message byte " << i;
  }
  EXPECT_FALSE(VerifyScriptSignature(kKey, kMessage + '\0', kSignature));
  EXPECT_FALSE(VerifyScriptSignature(kKey, kMessage.substr(1), kSignature));
  // The nonce half and the scalar half alike.
  for (const size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    std::string signature = kSignature;
    signature[i] ^= 0x80;
    EXPECT_FALSE(VerifyScriptSignature(kKey, kMessage, signature)) << "signature byte " << i;
  }
  // The file must be the signature alone: nothing before or after it.
  EXPECT_FALSE(VerifyScriptSignature(kKey, kMessage, kSignature + '\0'));
  EXPECT_FALSE(VerifyScriptSignature(kKey, kMessage, kSignature.substr(0, 63)));
  EXPECT_FALSE(VerifyScriptSignature(kKey, kMessage, ""));
  EXPECT_FALSE(VerifyScriptSignature(PublisherKey{}, kMessage, kSignature));
}

}  // namespace
