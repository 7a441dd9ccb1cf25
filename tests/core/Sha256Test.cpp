/*
 * Checks SHA-256 digests against known values and one implementation against another, then checks
 * the hex form both ways. A hash object is fed through Update or UpdatePortable, closed with a
 * single Finish and turned into hex, so a mismatch prints as readable text. No state is shared
 * between tests. The parsing tests also pin down what a failed parse may do to its output.
 */
#include "core/Sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string HashHex(const std::string& text) {
  Sha256 hash;
  hash.Update(text.data(), text.size());
  return Sha256Hex(hash.Finish());
}

// Published test vectors (FIPS 180-2).
TEST(Sha256Test, MatchesPublishedVectors) {
  EXPECT_EQ(HashHex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashHex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashHex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A million 'a' fed in pieces that straddle the 64-byte blocks every way.
TEST(Sha256Test, PiecesGiveTheWholeHash) {
  const std::vector<char> as(100000, 'a');
  // One round of these feeds 104,415 bytes, so nine rounds give 939,735 and the tenth is clipped:
  // its 99,999 becomes the 55,849 still wanted. No piece may exceed the 100,000 bytes in the
  // buffer.
  const size_t pieces[] = {0, 1, 63, 64, 65, 127, 4096, 99999};
  Sha256 hash;
  size_t fed = 0;
  for (size_t i = 0; fed < 1000000; ++i) {
    const size_t size = std::min(pieces[i % (sizeof pieces / sizeof pieces[0])], 1000000 - fed);
    hash.Update(as.data(), size);
    fed += size;
  }
  EXPECT_EQ(Sha256Hex(hash.Finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The processor's SHA instructions, where it has them, against libsodium's
// own code: every length around the block at every alignment, varied bytes.
TEST(Sha256Test, SameAsThePortableCodeAtEveryLengthAndAlignment) {
  std::vector<unsigned char> bytes(4096 + 16);
  uint32_t seed = 12345;
  // The fixed seed gives the same bytes on each run. The top byte is taken because the low bits of
  // such a generator repeat after short periods.
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  for (size_t offset = 0; offset < 5; ++offset) {
    // Steps by one up to 260, then by 191, so the last length is 4080. With the largest offset, 4,
    // that stays inside the buffer.
    for (size_t length = 0; length <= 4096; length += length < 260 ? 1 : 191) {
      Sha256 fast, portable;
      // Splitting at a third makes the second call start mid-block for many lengths: 200 splits
      // into 66 and 134, leaving two bytes over from the first.
      fast.Update(bytes.data() + offset, length / 3);
      fast.Update(bytes.data() + offset + length / 3, length - length / 3);
      portable.UpdatePortable(bytes.data() + offset, length);
      ASSERT_EQ(Sha256Hex(fast.Finish()), Sha256Hex(portable.Finish()))
          << "offset " << offset << ", length " << length;
    }
  }
}

TEST(Sha256Test, HexRoundTripTakesEitherCase) {
  const std::string lower = "00ff10a0b1c2d3e4f5968778695a4b3c2d1e0f9a8b7c6d5e4f30210fedcba987";
  Sha256Digest digest{};
  ASSERT_TRUE(ParseSha256Hex(lower.c_str(), digest));
  EXPECT_EQ(digest[0], 0x00);
  EXPECT_EQ(digest[1], 0xff);
  EXPECT_EQ(digest[31], 0x87);
  EXPECT_EQ(Sha256Hex(digest), lower);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  Sha256Digest fromUpper{};
  ASSERT_TRUE(ParseSha256Hex(upper.c_str(), fromUpper));
  EXPECT_EQ(fromUpper, digest);
}

TEST(Sha256Test, RejectsAnythingButSixtyFourHexDigits) {
  const std::string good(64, 'a');
  const std::string cases[] = {
      "",
      good.substr(0, 63),                  // one short
      good + "a",                          // one over
      good.substr(0, 62) + "g0",           // not a digit
      "0x" + good.substr(0, 62),           // no prefix
      " " + good.substr(0, 63),            // no blanks
      good.substr(0, 63) + " ",
      good.substr(0, 31) + '\0' + good.substr(0, 32),  // a NUL inside
  };
  for (const std::string& text : cases) {
    Sha256Digest digest;
    // The digits before the fault are mostly 'a', so a parser that wrote as it read would leave
    // 0xaa in the first byte instead of this filler.
    digest.fill(0x5a);
    EXPECT_FALSE(ParseSha256Hex(text.c_str(), digest)) << '"' << text << '"';
    EXPECT_EQ(digest[0], 0x5a) << "changed on failure";
  }
  Sha256Digest digest;
  EXPECT_FALSE(ParseSha256Hex(nullptr, digest));
}

}  // namespace
