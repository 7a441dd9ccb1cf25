#include "core/CheckedOutput.h"

#include <gtest/gtest.h>

#include "core/Crc32.h"
#include "core/ResultHash.h"
#include "core/Sha256.h"
#include "tests/support/MemoryFileSystem.h"

namespace {

// The checksum a result is confirmed by is that of the bytes the file took:
// a write refused (here a full disk, which keeps a part of it) counts for
// nothing, and the file left longer than what was counted is caught by its
// size.
TEST(CheckedOutputTest, CountsOnlyWholeWritesAndTheSizeShowsTheRest) {
  MemoryFileSystem files;
  files.clusterBytes = 1;
  files.freeBytes = 8;
  FileError error;
  std::unique_ptr<OutputFile> file = files.Create("result", error);
  ASSERT_NE(file, nullptr);
  CheckedOutput checked(*file);
  EXPECT_TRUE(checked.Write("12345", 5, error));
  EXPECT_FALSE(checked.Write("67890", 5, error));
  file.reset();
  EXPECT_EQ(checked.Size(), 5u);
  EXPECT_EQ(checked.Crc(), Crc32(0, "12345", 5));
  EXPECT_EQ(files.Content("result"), "12345678");
  EXPECT_FALSE(WrittenAsCounted(files, "result", {checked.Crc(), checked.Size()}));

  files.Put("result", "12345");
  EXPECT_TRUE(WrittenAsCounted(files, "result", {checked.Crc(), checked.Size()}));
  files.Put("result", "1234");
  EXPECT_FALSE(WrittenAsCounted(files, "result", {checked.Crc(), checked.Size()}));
  files.Release("result");
  EXPECT_FALSE(WrittenAsCounted(files, "result", {checked.Crc(), checked.Size()}));
}

// A signed run's result is confirmed by the SHA-256 of the bytes written,
// a refused write left out as for the CRC; one written without the hash
// taken can never pass for a promised version.
TEST(CheckedOutputTest, TheHashIsOfTheWholeWritesAndOnlyWhereAsked) {
  MemoryFileSystem files;
  files.clusterBytes = 1;
  files.freeBytes = 8;
  FileError error;
  std::unique_ptr<OutputFile> file = files.Create("result", error);
  ASSERT_NE(file, nullptr);
  CheckedOutput hashed(*file, true);
  EXPECT_TRUE(hashed.Write("12345", 5, error));
  EXPECT_FALSE(hashed.Write("67890", 5, error));
  const WrittenContent written = hashed.Written();
  Sha256 reference;
  reference.Update("12345", 5);
  const std::string promised = Sha256Hex(reference.Finish());
  EXPECT_TRUE(written.hashed);
  EXPECT_TRUE(WrittenAsPromised(written, promised.c_str()));
  EXPECT_TRUE(WrittenAsPromised(written, nullptr));
  EXPECT_FALSE(WrittenAsPromised(written, std::string(64, '0').c_str()));
  EXPECT_FALSE(WrittenAsPromised(written, "not a hash"));

  CheckedOutput unhashed(*file);
  const WrittenContent plain = unhashed.Written();
  EXPECT_FALSE(plain.hashed);
  EXPECT_FALSE(WrittenAsPromised(plain, promised.c_str()));
  EXPECT_TRUE(WrittenAsPromised(plain, nullptr));
}

}  // namespace
