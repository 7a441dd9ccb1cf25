#include "core/CheckedOutput.h"

#include <gtest/gtest.h>

#include "core/Crc32.h"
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

}  // namespace
