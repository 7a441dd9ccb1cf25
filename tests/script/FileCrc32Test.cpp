/*
 * Checks FileCrc32 on small files against zlib's crc32 and one known check value. The fixture
 * writes the wanted bytes to the temporary folder, remembers each path, and deletes the files when
 * the test ends.
 */
#include "script/FileCrc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class FileCrc32Test : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + "crc_" + name;
    // Binary mode keeps Windows from turning \n into \r\n, which would change the bytes under
    // test.
    FILE* file = fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    written_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& path : written_) remove(path.c_str());
  }

 private:
  std::vector<std::string> written_;
};

uint32_t ReferenceCrc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST_F(FileCrc32Test, UnreadableOrEmptyGivesZero) {
  EXPECT_EQ(FileCrc32((testing::TempDir() + "no_such_file.bin").c_str()), 0u);
  // An empty file gives the same 0 as a missing one, because the CRC-32 of no bytes is 0.
  EXPECT_EQ(FileCrc32(Write("empty", "").c_str()), 0u);
}

TEST_F(FileCrc32Test, IsTheStandardCrc32) {
  EXPECT_EQ(FileCrc32(Write("check", "123456789").c_str()), 0xCBF43926u);
}

// The file is read in 64 KiB pieces: sizes around the piece boundary must
// still cover every byte exactly once.
TEST_F(FileCrc32Test, CoversEveryByteAtPieceBoundaries) {
  for (size_t size : {1u, 65535u, 65536u, 65537u, 131072u, 200000u}) {
    std::string bytes(size, '\0');
    // The bytes run 3, 10, 17 and so on; as 7 is odd, they go through all 256 values before the
    // pattern repeats.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    EXPECT_EQ(FileCrc32(Write("size" + std::to_string(size), bytes).c_str()), ReferenceCrc(bytes))
        << "size " << size;
  }
}

TEST_F(FileCrc32Test, LineEndsAreNotTranslated) {
  const uint32_t crlf = FileCrc32(Write("crlf", "a\r\nb\r\n").c_str());
  EXPECT_EQ(crlf, ReferenceCrc("a\r\nb\r\n"));
  EXPECT_NE(crlf, FileCrc32(Write("lf", "a\nb\n").c_str()));
}

}  // namespace
