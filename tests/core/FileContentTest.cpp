#include "core/FileContent.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/support/MemoryFileSystem.h"

namespace {

uint32_t ReferenceCrc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3 + (i >> 13));
  return bytes;
}

TEST(FileCrc32Test, UnreadableOrEmptyGivesZero) {
  MemoryFileSystem files;
  files.Put("empty", "");
  files.Put("locked", "content");
  files.unreadable.insert("locked");
  EXPECT_EQ(FileCrc32(files, "no_such_file.bin"), 0u);
  EXPECT_EQ(FileCrc32(files, "empty"), 0u);
  EXPECT_EQ(FileCrc32(files, "locked"), 0u);
}

TEST(FileCrc32Test, IsTheStandardCrc32) {
  MemoryFileSystem files;
  files.Put("check", "123456789");
  EXPECT_EQ(FileCrc32(files, "check"), 0xCBF43926u);
}

// The checksum reads 64 KiB pieces and the copy 1 MiB ones: sizes around
// those boundaries must still cover every byte exactly once.
TEST(FileContentTest, CoversEveryByteAtPieceBoundaries) {
  for (size_t size : {1u, 65535u, 65536u, 65537u, 200000u, 1048575u, 1048576u, 1048577u}) {
    SCOPED_TRACE(size);
    MemoryFileSystem files;
    const std::string bytes = Pattern(size);
    files.Put("source", bytes);
    EXPECT_EQ(FileCrc32(files, "source"), ReferenceCrc(bytes));
    CopyFailure failure;
    ASSERT_TRUE(CopyFileContent(files, "source", "copy", failure));
    EXPECT_TRUE(files.Content("copy") == bytes);
  }
}

TEST(FileContentTest, CopyFailureNamesTheSideThatFailed) {
  struct Case {
    const char* name;
    void (*arrange)(MemoryFileSystem&);
    CopyFailure::Side side;
    const char* text;
  } const cases[] = {
      {"missing source", [](MemoryFileSystem& files) { files.Release("source"); },
       CopyFailure::Source, MemoryFileSystem::kNotFoundText},
      {"locked source", [](MemoryFileSystem& files) { files.unreadable.insert("source"); },
       CopyFailure::Source, MemoryFileSystem::kAccessDeniedText},
      {"read-only folder", [](MemoryFileSystem& files) { files.readOnlyFolders.insert("out"); },
       CopyFailure::Destination, MemoryFileSystem::kAccessDeniedText},
      {"full disk", [](MemoryFileSystem& files) { files.freeBytes = 1000; },
       CopyFailure::Destination, MemoryFileSystem::kDiskFullText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.AddFolder("out");
    if (std::string(c.name) != "missing source") files.Put("source", Pattern(5000));
    c.arrange(files);
    CopyFailure failure;
    EXPECT_FALSE(CopyFileContent(files, "source", "out\\copy", failure));
    EXPECT_EQ(failure.side, c.side);
    EXPECT_EQ(failure.error.text, c.text);
  }
}

}  // namespace
