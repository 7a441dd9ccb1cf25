/*
 * Checks the file checksum, the plain copy and the decoding copy by running them over file systems
 * that exist only in memory. Known bytes are put in, one operation runs, and the bytes, size and
 * checksums that come out are compared with values worked out separately, with zlib as the
 * reference for CRC-32. Failures are provoked by limiting the file system, and the copies must
 * then name the side, source or destination, that caused them. Content too large to hold in memory
 * is generated while it is read and compared while it is written.
 */
#include "core/FileContent.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Sha256.h"
#include "tests/support/MemoryFileSystem.h"

namespace {

// zlib takes the length as a 32-bit uInt, so this suits the small strings of these tests; the test
// past 4 GiB feeds zlib in pieces instead.
uint32_t ReferenceCrc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The first part repeats every 256 bytes, so alone it would hide swapped or repeated pieces.
  // Adding i >> 13 shifts the values by one every 8 KiB: offset 0 holds 3, offset 65536 holds 11
  // and offset 1048576 holds 131. The whole pattern repeats only after 2 MiB.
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
  // 0 is also the CRC-32 of no bytes, so a caller cannot tell an empty file from a missing or
  // locked one by this result.
  EXPECT_EQ(FileCrc32(files, "locked"), 0u);
}

TEST(FileCrc32Test, IsTheStandardCrc32) {
  MemoryFileSystem files;
  files.Put("check", "123456789");
  EXPECT_EQ(FileCrc32(files, "check"), 0xCBF43926u);
}

// The checksum reads 64 KiB pieces; the copy one of 64 KiB, then 1 MiB ones:
// sizes around those boundaries must still cover every byte exactly once.
TEST(FileContentTest, CoversEveryByteAtPieceBoundaries) {
  // 1114112 is 65536 + 1048576, the end of the copy's second piece, and its neighbours fall one
  // byte short and one byte over. 200000 is three whole 64 KiB checksum pieces and 3392 bytes
  // more.
  for (size_t size : {1u, 65535u, 65536u, 65537u, 200000u, 1048575u, 1048576u, 1048577u, 1114111u,
                      1114112u, 1114113u}) {
    SCOPED_TRACE(size);
    MemoryFileSystem files;
    const std::string bytes = Pattern(size);
    files.Put("source", bytes);
    EXPECT_EQ(FileCrc32(files, "source"), ReferenceCrc(bytes));
    CopyFailure failure;
    WrittenContent written;
    ASSERT_TRUE(CopyFileContent(files, "source", "copy", false, written, failure));
    // Compared as a bool, so that a mismatch does not print strings of up to a megabyte.
    EXPECT_TRUE(files.Content("copy") == bytes);
    EXPECT_EQ(written.crc, ReferenceCrc(bytes));
    EXPECT_EQ(written.size, size);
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
    // The source and the folder are in place before the limit is set, so the limit affects the
    // copy alone. For the full disk, 1000 free bytes stand against a source of 5000.
    c.arrange(files);
    CopyFailure failure;
    WrittenContent written;
    EXPECT_FALSE(CopyFileContent(files, "source", "out\\copy", false, written, failure));
    EXPECT_EQ(failure.side, c.side);
    EXPECT_EQ(failure.error.text, c.text);
  }
}

// Files past 4 GiB, made up as they are read: the checksum and the copy count
// in 64 bits, so nothing wraps or stops at 4 GiB.
class GeneratedFiles : public FileSystem {
 public:
  // 4295163911 bytes. A 32-bit count would wrap to 196615, which the size checks would show. The
  // last 7 bytes leave an incomplete final piece for both the 64 KiB and the 1 MiB reads.
  static constexpr uint64_t kSize = (uint64_t(1) << 32) + 3 * 65536 + 7;

  // Each MiB holds one byte value, so a piece is cheap to make and to check.
  static void Fill(unsigned char* buffer, uint64_t offset, uint32_t size) {
    for (uint32_t done = 0; done < size;) {
      const uint64_t at = offset + done;
      // A run stops at the end of the buffer or at the next MiB boundary, whichever comes first.
      // For offset 0xFFFF0 and size 32 that gives 16 bytes of value 1, then 16 of value 38.
      const uint32_t run =
          static_cast<uint32_t>(std::min<uint64_t>(size - done, (1 << 20) - (at & 0xFFFFF)));
      // memset keeps the low 8 bits. As 37 is odd, 256 neighbouring MiB all get different values,
      // after which the values repeat.
      memset(buffer + done, static_cast<int>((at >> 20) * 37 + 1), run);
      done += run;
    }
  }

  std::unique_ptr<FolderHold> HoldFolder(const std::string&, FileError&) override {
    return std::make_unique<FolderHold>();
  }
  std::unique_ptr<InputFile> OpenAndHold(const std::string& path, FileError& error) override {
    return OpenForReading(path, error);
  }
  std::unique_ptr<InputFile> OpenForReading(const std::string&, FileError&) override {
    class Generated : public InputFile {
      bool Read(void* buffer, uint32_t size, uint32_t& got, FileError&) override {
        // The minimum is taken in 64 bits before narrowing, because the rest of the file may not
        // fit in 32. At the end `got` becomes 0 and the read still succeeds, which is how the end
        // of the file is told.
        got = static_cast<uint32_t>(std::min<uint64_t>(size, kSize - offset_));
        Fill(static_cast<unsigned char*>(buffer), offset_, got);
        offset_ += got;
        return true;
      }
      // Belongs to one opened file, so the checksum and the copy each read from the start.
      uint64_t offset_ = 0;
    };
    return std::make_unique<Generated>();
  }
  std::unique_ptr<OutputFile> Create(const std::string&, FileError&) override {
    class Checked : public OutputFile {
     public:
      explicit Checked(GeneratedFiles& files) : files_(files) {}
      bool Write(const void* data, uint32_t size, FileError&) override {
        expected_.resize(size);
        // The bytes expected here follow from the total written so far, so the output is checked
        // piece by piece without being stored, whatever sizes the copier chooses.
        Fill(expected_.data(), files_.written, size);
        if (memcmp(data, expected_.data(), size) != 0) files_.mismatch = true;
        files_.written += size;
        return true;
      }
      bool Flush(FileError&) override { return true; }

     private:
      GeneratedFiles& files_;
      std::vector<unsigned char> expected_;
    };
    return std::make_unique<Checked>(*this);
  }
  // From here on the answers are fixed and touch neither `written` nor `mismatch`, so calls such
  // as Move or Delete cannot disturb what the test counts.
  PathKind Kind(const std::string&, FileError&) override { return PathKind::File; }
  bool Confine(const std::vector<std::string>& folders, std::vector<std::string>& real,
               FileError&) override {
    real = folders;
    return true;
  }
  bool LeadsOutside(const std::string&, std::string&, std::string&) override { return false; }
  bool SoleName(const std::string&, FileError&) override { return true; }
  bool Stamp(const std::string&, FileStamp& stamp) override {
    // Must agree with what Read delivers, so that code relying on the stamp and code reading to
    // the end see the same size.
    stamp.size = kSize;
    return true;
  }
  bool CreateFolder(const std::string&) override { return true; }
  bool VolumeFormat(const std::string&, std::string&) override { return false; }
  bool FreeSpace(const std::string&, uint64_t& bytes, uint64_t& clusterBytes) override {
    bytes = UINT64_MAX;
    clusterBytes = 4096;
    return true;
  }
  bool FlushToDisk(const std::string&, FileError&) override { return true; }
  bool DeleteAtOnce(const std::string&, FileError&) override { return true; }
  bool Delete(const std::string&, FileError&) override { return true; }
  bool Move(const std::string&, const std::string&, FileError&) override { return true; }
  bool MoveReplacing(const std::string&, const std::string&, FileError&) override { return true; }
  bool KeepAs(const std::string&, const std::string&, FileError&) override { return true; }
  bool DeleteFolder(const std::string&, FileError&) override { return true; }

  // The total lives here because the output file is owned by the copier and gone when the test
  // looks. Create does not reset it, so one GeneratedFiles object serves one copy.
  uint64_t written = 0;
  bool mismatch = false;
};

TEST(FileContentTest, FilesOfMoreThan4GiBAreReadAndCopiedWhole) {
  GeneratedFiles files;
  uLong expected = crc32(0, nullptr, 0);
  std::vector<unsigned char> piece(1 << 20);
  for (uint64_t offset = 0; offset < GeneratedFiles::kSize; offset += piece.size()) {
    const uint32_t size =
        static_cast<uint32_t>(std::min<uint64_t>(piece.size(), GeneratedFiles::kSize - offset));
    GeneratedFiles::Fill(piece.data(), offset, size);
    expected = crc32(expected, piece.data(), size);
  }
  EXPECT_EQ(FileCrc32(files, "huge.pak"), static_cast<uint32_t>(expected));

  CopyFailure failure;
  WrittenContent written;
  ASSERT_TRUE(CopyFileContent(files, "huge.pak", "copy.pak", false, written, failure));
  // The generated values repeat every 256 MiB, so matching bytes alone would not prove that the
  // whole length arrived; the counts do.
  EXPECT_EQ(files.written, GeneratedFiles::kSize);
  EXPECT_EQ(written.size, GeneratedFiles::kSize);
  EXPECT_EQ(written.crc, static_cast<uint32_t>(expected));
  EXPECT_FALSE(files.mismatch);
}

std::string Frame(const std::string& bytes) {
  // ZSTD_compressBound is the largest size the result can have, so the buffer is big enough even
  // for bytes that do not compress; the resize then cuts it to the real length.
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 1));
  return frame;
}

// Hashes in a single Update with the project's own Sha256. A match shows that the copy hashed the
// same bytes in the same order, not that the algorithm itself is right.
Sha256Digest HashOf(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Finish();
}

// The decoded copy hands 1 MiB buffers to a hashing and a writing thread
// while it decodes the next: frames that end inside a buffer and a last
// buffer that is not full must still give every byte once, in order, with
// the CRC-32 and SHA-256 of exactly those bytes; a frame cut short or a
// disk that fills part-way fails on its own side.
TEST(FileContentTest, DecodedCopyHashesAndWritesEveryByteOnce) {
  // The lengths are 2500000 and 1048584 bytes, 3548584 together: three full 1 MiB buffers and
  // 402856 bytes in a fourth. The first frame ends 402848 bytes into the third buffer, so one
  // buffer has to take bytes from both frames.
  const std::string first = Pattern(2500000), second = Pattern(1048576 + 17).substr(9);
  const std::string content = first + second;
  // The short case keeps 40 bytes of the second frame, so decoding gets through the first before
  // it fails. The disk case allows 3145728 bytes, which is less than the whole content, so the
  // writing side fails after earlier writes fitted.
  struct Case {
    const char* name;
    std::string shipped;
    uint64_t freeBytes;
    bool copied;
    CopyFailure::Side side;
  } const cases[] = {
      {"two frames over four buffers", Frame(first) + Frame(second), UINT64_MAX, true, CopyFailure::Source},
      {"cut short", (Frame(first) + Frame(second)).substr(0, Frame(first).size() + 40), UINT64_MAX,
       false, CopyFailure::Source},
      {"disk full after 3 MiB", Frame(first) + Frame(second), 3 << 20, false, CopyFailure::Destination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.clusterBytes = 1;
    files.Put("world.zst", c.shipped);
    files.freeBytes = c.freeBytes;
    FileError error;
    const std::unique_ptr<InputFile> in = files.OpenForReading("world.zst", error);
    ASSERT_NE(in, nullptr);
    CopyFailure failure;
    WrittenContent written;
    ASSERT_EQ(CopyDecodedContent(files, *in, "world.pak", written, failure), c.copied)
        << failure.error.text;
    // `side` is looked at only for cases that must fail; the value in the successful case is a
    // filler.
    if (!c.copied) {
      EXPECT_EQ(failure.side, c.side);
      EXPECT_FALSE(failure.error.text.empty());
      continue;
    }
    EXPECT_EQ(files.Content("world.pak"), content);
    EXPECT_EQ(written.size, content.size());
    EXPECT_EQ(written.crc, ReferenceCrc(content));
    EXPECT_TRUE(written.hashed);
    EXPECT_EQ(written.sha256, HashOf(content));
  }
}

}  // namespace
