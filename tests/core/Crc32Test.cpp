#include "core/Crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<unsigned char> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xcbf43926u);
  // Long enough to be folded: 1 KiB of zeros, and of 0xff.
  const std::vector<unsigned char> zeros(1024, 0), ones(1024, 0xff);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), 0xefb5af2eu);
  EXPECT_EQ(Crc32(0, ones.data(), ones.size()), Crc32Portable(0, ones.data(), ones.size()));
}

// Every length around the folds' edges (16, 64, the table's threshold), at
// every alignment of the first byte, from a fresh start and carried on.
TEST(Crc32Test, SameAsTheTableAtEveryLengthAndAlignment) {
  const std::vector<unsigned char> bytes = Noise(8192 + 64, 7);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 600; ++length) lengths.push_back(length);
  for (size_t length : {1023u, 1024u, 1025u, 4095u, 4096u, 4111u, 8191u, 8192u}) lengths.push_back(length);
  for (size_t offset = 0; offset < 17; ++offset) {
    for (size_t length : lengths) {
      const unsigned char* from = bytes.data() + offset;
      for (uint32_t start : {0u, 0xffffffffu, 0x12345678u}) {
        ASSERT_EQ(Crc32(start, from, length), Crc32Portable(start, from, length))
            << "offset " << offset << ", length " << length << ", from 0x" << std::hex << start;
      }
    }
  }
}

// A stream cut anywhere gives the CRC of the whole.
TEST(Crc32Test, PiecesCarryOn) {
  const std::vector<unsigned char> bytes = Noise(1 << 20, 11);
  const uint32_t whole = Crc32Portable(0, bytes.data(), bytes.size());
  EXPECT_EQ(Crc32(0, bytes.data(), bytes.size()), whole);
  std::mt19937 random(3);
  for (int round = 0; round < 20; ++round) {
    uint32_t crc = 0;
    for (size_t done = 0; done < bytes.size();) {
      size_t step = random() % 70000;
      if (step > bytes.size() - done) step = bytes.size() - done;
      crc = Crc32(crc, bytes.data() + done, step);
      done += step;
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

}  // namespace
