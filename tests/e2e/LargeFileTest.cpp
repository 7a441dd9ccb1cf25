// Game data files of 1 GiB and more, as real games ship them: the real
// updater patches them within what a 32-bit process can hold, and says how
// much memory it took.
#include <windows.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "Handle.h"
#include "patch/Format.h"
#include "tests/patch/PatchFixture.h"

namespace tarn_e2e {
namespace {

using LargeFileTest = E2eTest;

constexpr uint64_t kMiB = uint64_t(1) << 20;
// Every 64 MiB of the new file a 4 KiB stretch differs from the old one.
constexpr uint64_t kSegment = 64 * kMiB;
constexpr uint32_t kEdit = 4096;
constexpr uint32_t kAppended = 1 << 20;

// The old file, made up piece by piece: noise, each MiB stamped with its
// number so that a byte taken from the wrong place shows.
void OldPiece(uint64_t offset, unsigned char* piece, uint32_t size, const std::string& noise) {
  for (uint32_t i = 0; i < size; ++i) piece[i] = static_cast<unsigned char>(noise[(offset + i) % noise.size()]);
  for (uint64_t mib = (offset + kMiB - 1) / kMiB * kMiB; mib + 8 <= offset + size; mib += kMiB)
    memcpy(piece + (mib - offset), &mib, 8);
}

// What the patch adds to the old byte at `offset`: nothing but in the edits.
unsigned char Delta(uint64_t offset) {
  const uint64_t inSegment = offset % kSegment;
  return inSegment >= kSegment / 2 && inSegment < kSegment / 2 + kEdit
             ? static_cast<unsigned char>(offset * 7 + 1)
             : 0;
}

unsigned char AppendedByte(uint32_t i) { return static_cast<unsigned char>(i * 13 + 5); }

class Bzip2Writer {
 public:
  Bzip2Writer() {
    if (BZ2_bzCompressInit(&stream_, 1, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init");
  }
  ~Bzip2Writer() { BZ2_bzCompressEnd(&stream_); }
  void Add(const void* data, uint32_t size) { Run(data, size, BZ_RUN); }
  std::string Finish() {
    Run(nullptr, 0, BZ_FINISH);
    return out_;
  }

 private:
  void Run(const void* data, uint32_t size, int action) {
    stream_.next_in = static_cast<char*>(const_cast<void*>(data));
    stream_.avail_in = size;
    for (;;) {
      char buffer[65536];
      stream_.next_out = buffer;
      stream_.avail_out = sizeof buffer;
      const int status = BZ2_bzCompress(&stream_, action);
      out_.append(buffer, sizeof buffer - stream_.avail_out);
      if (action == BZ_FINISH ? status == BZ_STREAM_END : stream_.avail_in == 0) return;
      if (status < 0) throw std::runtime_error("bzip2 compression failed");
    }
  }
  bz_stream stream_ = {};
  std::string out_;
};

void PutInteger(std::string& out, int64_t value) {
  unsigned char bytes[patchformat::kIntegerSize];
  patchformat::EncodeInteger(value, bytes);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

struct LargeVersions {
  uint32_t oldCrc = 0, newCrc = 0;
  uint64_t newSize = 0;
};

// Writes the old file and the patch to the new one (made once and kept in the
// temporary folder: compressing a GiB of nearly nothing takes a while) and
// works out both checksums.
LargeVersions MakeLargeFiles(uint64_t oldSize, const std::string& oldPath,
                             const std::string& patchPath) {
  const std::string noise = Noise(1977u).Bytes(kMiB + 3);
  std::vector<unsigned char> piece(kMiB), delta(kMiB);
  Handle old(CreateFileA(oldPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!old) throw std::runtime_error("could not create " + oldPath);
  const bool makePatch = !FileExists(patchPath);
  Bzip2Writer diff;
  uLong oldCrc = crc32(0, nullptr, 0), newCrc = crc32(0, nullptr, 0);
  for (uint64_t offset = 0; offset < oldSize; offset += kMiB) {
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(kMiB, oldSize - offset));
    OldPiece(offset, piece.data(), size, noise);
    DWORD written = 0;
    if (!::WriteFile(old.Get(), piece.data(), size, &written, nullptr) || written != size)
      throw std::runtime_error("could not write " + oldPath);
    oldCrc = crc32(oldCrc, piece.data(), size);
    for (uint32_t i = 0; i < size; ++i) {
      delta[i] = Delta(offset + i);
      piece[i] = static_cast<unsigned char>(piece[i] + delta[i]);
    }
    newCrc = crc32(newCrc, piece.data(), size);
    if (makePatch) diff.Add(delta.data(), size);
  }
  std::vector<unsigned char> appended(kAppended);
  for (uint32_t i = 0; i < kAppended; ++i) appended[i] = AppendedByte(i);
  newCrc = crc32(newCrc, appended.data(), kAppended);

  if (makePatch) {
    // One triple: the whole old file through the diff block, then the new tail.
    Bzip2Writer control, extra;
    std::string triple;
    PutInteger(triple, static_cast<int64_t>(oldSize));
    PutInteger(triple, kAppended);
    PutInteger(triple, 0);
    control.Add(triple.data(), static_cast<uint32_t>(triple.size()));
    extra.Add(appended.data(), kAppended);
    const std::string controlBlock = control.Finish(), diffBlock = diff.Finish(),
                      extraBlock = extra.Finish();
    std::string patch(patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic);
    PutInteger(patch, static_cast<int64_t>(controlBlock.size()));
    PutInteger(patch, static_cast<int64_t>(diffBlock.size()));
    PutInteger(patch, static_cast<int64_t>(oldSize + kAppended));
    WriteFile(patchPath + ".tmp", patch + controlBlock + diffBlock + extraBlock);
    MoveFileExA((patchPath + ".tmp").c_str(), patchPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  return {static_cast<uint32_t>(oldCrc), static_cast<uint32_t>(newCrc), oldSize + kAppended};
}

// The old file installed as world.pak and the patch to its new version
// shipped beside the updater as world.pak.bsdiff.
LargeVersions ShipLargeFiles(Installation& install, uint64_t oldSize) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string cached = std::string(temp) + "tarn-large-" + std::to_string(oldSize) + "-v1.bsdiff";
  const LargeVersions v = MakeLargeFiles(oldSize, install.InstalledPath("world.pak"), cached);
  if (!CopyFileA(cached.c_str(), install.ShippedPath("world.pak.bsdiff").c_str(), FALSE))
    throw std::runtime_error("could not ship " + cached);
  return v;
}

uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class LargePatchTest : public LargeFileTest, public testing::WithParamInterface<uint64_t> {};

TEST_P(LargePatchTest, IsAppliedInTheMemoryA32BitProcessHas) {
  const uint64_t oldSize = GetParam();
  const std::string target = Install().InstalledPath("world.pak");
  const LargeVersions v = ShipLargeFiles(Install(), oldSize);
  char crcs[64];
  std::snprintf(crcs, sizeof crcs, "oldCrc=\"0x%08x\" newCrc=\"0x%08x\"", v.oldCrc, v.newCrc);
  Install().WriteScript(UpdateScript("<action type=\"patch\" target=\"world.pak\" "
                                     "patchFile=\"world.pak.bsdiff\" " + std::string(crcs) + "/>\n"));

  const std::string log = Play(10 * 60 * 1000);

  EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
  EXPECT_NE(std::string::npos, log.find("Patch applied, new CRC: " + Hex(v.newCrc) + " (confirmed)"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_EQ(v.newSize, FileSize(target));
  EXPECT_FALSE(FileExists(target + ".patched"));
  std::printf("Patched %llu MiB: the updater's peak working set was %llu MiB\n",
              static_cast<unsigned long long>(oldSize / kMiB),
              static_cast<unsigned long long>(peakMemory_ / kMiB));
  RecordProperty("peak_working_set_mib", std::to_string(peakMemory_ / kMiB));
  DeleteFileA(target.c_str());
}

// Saved where $TARN_SCREENSHOTS names, when it does (for the documents).
void MaybeScreenshot(const Player& player, const char* name) {
  if (const char* folder = std::getenv("TARN_SCREENSHOTS"))
    player.Screenshot(NativePath(std::string(folder) + "/" + name + ".bmp"));
}

// During a long patch and many small copies the bar moves steadily and the
// status line says what is done; the bar is full when OK is enabled. The log
// is the same as without the bar (the tables of the other tests say so).
TEST_F(LargeFileTest, TheBarMovesDuringALongPatchAndIsFullAtTheEnd) {
  constexpr uint64_t kOldSize = 300 * kMiB;
  const std::string target = Install().InstalledPath("world.pak");
  const LargeVersions v = ShipLargeFiles(Install(), kOldSize);
  std::string actions = "<action type=\"patch\" target=\"world.pak\" patchFile=\"world.pak.bsdiff\" "
                        "oldCrc=\"" + Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n";
  for (int i = 0; i < 200; ++i) {
    const std::string name = "small" + std::to_string(i) + ".dat";
    Install().WriteShipped(name, std::string(2000 + i, char('a' + i % 26)));
    actions += "<action type=\"copy\" source=\"" + name + "\" target=\"" + name + "\"/>\n";
  }
  Install().WriteScript(UpdateScript(actions));

  Player& player = Launch();
  std::vector<int> positions;
  std::vector<std::string> statuses;
  bool patchShot = false;
  const DWORD start = GetTickCount();
  while (!player.OkEnabled() && GetTickCount() - start < 5 * 60 * 1000) {
    const int position = player.ProgressPosition();
    const std::string status = player.Status();
    if (positions.empty() || positions.back() != position) positions.push_back(position);
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
    int done = 0, of = 0;
    // Well into the patch, where the log has caught up with the status line.
    if (!patchShot && std::sscanf(status.c_str(), "Patching world.pak (%d of %d MB)", &done, &of) == 2 &&
        done >= 100) {
      MaybeScreenshot(player, "window-patching");
      patchShot = true;
    }
    Sleep(20);
  }
  ASSERT_TRUE(player.OkEnabled());
  EXPECT_EQ(player.ProgressPosition(), player.ProgressMaximum());
  EXPECT_GT(player.ProgressMaximum(), 0);
  EXPECT_EQ(player.Status(), "Done");
  MaybeScreenshot(player, "window-done");
  EXPECT_GE(positions.size(), 20u) << "the bar moved in few steps";
  for (size_t i = 1; i < positions.size(); ++i) EXPECT_GE(positions[i], positions[i - 1]) << i;
  // Part way through the patch, and through the copies.
  const auto seen = [&](const char* format, int whole) {
    for (const std::string& status : statuses) {
      int part = 0, of = 0;
      if (std::sscanf(status.c_str(), format, &part, &of) == 2 && part > 0 && part < of &&
          of == whole)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(seen("Patching world.pak (%d of %d MB)", 301)) << testing::PrintToString(statuses);
  EXPECT_TRUE(seen("Copying file %d of %d", 200)) << testing::PrintToString(statuses);
  std::string log = player.Log();
  EXPECT_NE(std::string::npos, log.find("Patch applied, new CRC: " + Hex(v.newCrc) + " (confirmed)"));
  CutEnding(log);
  EXPECT_EQ(ending_, Localiser::English(Message::EndUpToDate));
  EXPECT_EQ(log.size() - 7, log.rfind("Done!\r\n")) << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  PressOkAndExpectExit();
  DeleteFileA(target.c_str());
}

// A patch whose result is not the promised version stops the run: the bar
// stays where it was, in its error state.
TEST_F(LargeFileTest, AFailedPatchLeavesTheBarShortInItsErrorState) {
  constexpr uint64_t kOldSize = 40 * kMiB;
  const std::string target = Install().InstalledPath("world.pak");
  const LargeVersions v = ShipLargeFiles(Install(), kOldSize);
  Install().WriteShipped("after.dat", "after");
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"world.pak\" patchFile=\"world.pak.bsdiff\" oldCrc=\"" +
      Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc ^ 1) + "\"/>\n"
      "<action type=\"copy\" source=\"after.dat\" target=\"after.dat\"/>\n"));

  Player& player = Launch();
  player.RunToEnd(5 * 60 * 1000);
  ASSERT_EQ(player.MessageBoxes().size(), 1u);
  EXPECT_GT(player.ProgressPosition(), 0);
  EXPECT_LT(player.ProgressPosition(), player.ProgressMaximum());
  EXPECT_EQ(player.Status(), "The update did not complete");
  // Windows' bar keeps the error state it is given; Wine's takes PBM_SETSTATE
  // but answers PBM_GETSTATE with PBST_NORMAL (its colour is set as well).
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_EQ(player.ProgressState(), wine ? 1 /* PBST_NORMAL */ : 2 /* PBST_ERROR */);
  MaybeScreenshot(player, "window-failed");
  PressOkAndExpectExit(3);
  DeleteFileA(target.c_str());
}

// Past 4 GiB: the old file is sparse (a few stretches of bytes, the rest a
// hole), so it takes little room and no time to make; the new one is really
// written. The patch is TARNZ1 with hand-made triples whose diff length is
// itself more than 32 bits, its frames made without a coder.
constexpr uint64_t kPast4GiB = (uint64_t(1) << 32) + 3 * kMiB + 123;
constexpr uint32_t kStretch = 4096;
constexpr uint32_t kTail = 64 * 1024;

// Every 512 MiB and just before and after 2 and 4 GiB, a stretch of the old
// file's bytes, and a change to each in the new one.
std::vector<uint64_t> StretchOffsets() {
  std::vector<uint64_t> offsets;
  for (uint64_t at = 1000; at < kPast4GiB - kStretch; at += 512 * kMiB) offsets.push_back(at);
  for (uint64_t bound : {uint64_t(1) << 31, uint64_t(1) << 32})
    offsets.push_back(bound - kStretch / 2);
  return offsets;
}

// The CRC-32 of `crc`'s bytes followed by `length` zeros. zlib's combining
// takes a 32-bit length here, so the zeros go in pieces of 1 GiB at most,
// each piece's CRC made by doubling.
uLong AppendZeros(uLong crc, uint64_t length) {
  constexpr uint64_t kPiece = uint64_t(1) << 30;
  while (length > 0) {
    const uint64_t piece = std::min(length, kPiece);
    const unsigned char zero = 0;
    uLong zeros = crc32(0, nullptr, 0), power = crc32(0, &zero, 1);
    uint64_t powerLength = 1;
    for (uint64_t left = piece; left != 0; left >>= 1) {
      if (left & 1) zeros = crc32_combine(zeros, power, z_off_t(powerLength));
      power = crc32_combine(power, power, z_off_t(powerLength));
      powerLength *= 2;
      if (powerLength > kPiece) break;
    }
    crc = crc32_combine(crc, zeros, z_off_t(piece));
    length -= piece;
  }
  return crc;
}

uLong SparseCrc(const fixture::Sparse& content) {
  uLong crc = crc32(0, nullptr, 0);
  int64_t at = 0;
  for (const auto& [offset, byte] : content.bytes) {
    crc = crc32(AppendZeros(crc, uint64_t(offset - at)), &byte, 1);
    at = offset + 1;
  }
  return AppendZeros(crc, uint64_t(content.size - at));
}

struct PastFourGiB {
  fixture::Sparse oldFile, newFile;
};

// Writes the sparse old file and ships the patch to the new one.
PastFourGiB ShipPast4GiB(Installation& install) {
  PastFourGiB files;
  fixture::Sparse diff, extra;
  files.oldFile.size = int64_t(kPast4GiB);
  diff.size = files.oldFile.size;
  extra.size = kTail;
  uint32_t seed = 1;
  const auto next = [&seed] { return static_cast<unsigned char>(((seed = seed * 1103515245u + 12345u) >> 16) | 1); };
  for (uint64_t at : StretchOffsets()) {
    for (uint32_t i = 0; i < kStretch; ++i) files.oldFile.bytes[int64_t(at + i)] = next();
    // A change in the middle half of each stretch.
    for (uint32_t i = kStretch / 4; i < 3 * kStretch / 4; ++i) diff.bytes[int64_t(at + i)] = next();
  }
  for (uint32_t i = 0; i < kTail; i += 3) extra.bytes[i] = next();
  files.newFile.size = files.oldFile.size + kTail;
  for (const auto& [offset, byte] : files.oldFile.bytes) files.newFile.bytes[offset] = byte;
  for (const auto& [offset, byte] : diff.bytes) {
    const unsigned char sum = static_cast<unsigned char>(files.newFile.bytes[offset] + byte);
    if (sum == 0) files.newFile.bytes.erase(offset); else files.newFile.bytes[offset] = sum;
  }
  for (const auto& [offset, byte] : extra.bytes) files.newFile.bytes[files.oldFile.size + offset] = byte;

  const std::string oldPath = install.InstalledPath("world.pak");
  Handle old(CreateFileA(oldPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!old) throw std::runtime_error("could not create " + oldPath);
  // Marked sparse where the file system can (Windows); Wine's files on ext4
  // leave the unwritten part a hole anyway.
  DWORD returned = 0;
  DeviceIoControl(old.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  for (uint64_t at : StretchOffsets()) {
    unsigned char stretch[kStretch];
    for (uint32_t i = 0; i < kStretch; ++i) stretch[i] = files.oldFile.bytes.at(int64_t(at + i));
    LARGE_INTEGER position;
    position.QuadPart = int64_t(at);
    DWORD written = 0;
    if (!SetFilePointerEx(old.Get(), position, nullptr, FILE_BEGIN) ||
        !::WriteFile(old.Get(), stretch, kStretch, &written, nullptr) || written != kStretch)
      throw std::runtime_error("could not write " + oldPath);
  }
  LARGE_INTEGER end;
  end.QuadPart = files.oldFile.size;
  if (!SetFilePointerEx(old.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(old.Get()))
    throw std::runtime_error("could not size " + oldPath);

  std::string control;
  PutInteger(control, files.oldFile.size);
  PutInteger(control, kTail);
  PutInteger(control, 0);
  fixture::Bytes controlBytes(control.begin(), control.end());
  const fixture::Bytes patch = fixture::PatchBuilder(fixture::Format::kZstd)
                                   .Control(controlBytes)
                                   .ReplaceBlock(fixture::Part::kDiff, fixture::ZstdSparseFrame(diff))
                                   .ReplaceBlock(fixture::Part::kExtra, fixture::ZstdSparseFrame(extra))
                                   .NewSize(files.newFile.size)
                                   .Build();
  WriteFile(install.ShippedPath("world.pak.tarnz"), std::string(patch.begin(), patch.end()));
  return files;
}

// The bytes of `path` at each marked place of `content`, and its size.
void ExpectContent(const std::string& path, const fixture::Sparse& content) {
  ASSERT_EQ(FileSize(path), uint64_t(content.size));
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  for (uint64_t at : StretchOffsets()) {
    unsigned char stretch[kStretch];
    LARGE_INTEGER position;
    position.QuadPart = int64_t(at);
    DWORD got = 0;
    ASSERT_TRUE(SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN) &&
                ::ReadFile(file.Get(), stretch, kStretch, &got, nullptr) && got == kStretch);
    for (uint32_t i = 0; i < kStretch; ++i) {
      const auto found = content.bytes.find(int64_t(at + i));
      ASSERT_EQ(stretch[i], found == content.bytes.end() ? 0 : found->second) << at + i;
    }
  }
}

// Each run writes a file of 4 GiB: run on their own (ctest's e2e_past_4gib),
// not with the rest of the end-to-end tests.
bool Past4GiBWanted() { return std::getenv("TARN_E2E_PAST_4GIB") != nullptr; }

TEST_F(LargeFileTest, FilePast4GiBIsPatched) {
  if (!Past4GiBWanted()) GTEST_SKIP() << "TARN_E2E_PAST_4GIB is not set";
  const PastFourGiB files = ShipPast4GiB(Install());
  const uint32_t oldCrc = uint32_t(SparseCrc(files.oldFile)), newCrc = uint32_t(SparseCrc(files.newFile));
  Install().WriteScript(UpdateScript("<action type=\"patch\" target=\"world.pak\" patchFile=\"world.pak.tarnz\" "
                                     "oldCrc=\"" + Hex(oldCrc) + "\" newCrc=\"" + Hex(newCrc) + "\"/>\n"));
  const std::string log = Play(10 * 60 * 1000);
  EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
  EXPECT_NE(std::string::npos, log.find("Patch applied, new CRC: " + Hex(newCrc) + " (confirmed)")) << log;
  ExpectContent(Install().InstalledPath("world.pak"), files.newFile);
  std::printf("Patched a file of %llu bytes: the updater's peak working set was %llu MiB\n",
              static_cast<unsigned long long>(files.newFile.size),
              static_cast<unsigned long long>(peakMemory_ / kMiB));
  EXPECT_LE(peakMemory_, 96 * kMiB);
  DeleteFileA(Install().InstalledPath("world.pak").c_str());
}

// The same patch, then a late action that fails: the run is put back and the
// file past 4 GiB is the old one again, byte for byte where it has bytes.
TEST_F(LargeFileTest, FilePast4GiBIsPutBackAfterALateFailure) {
  if (!Past4GiBWanted()) GTEST_SKIP() << "TARN_E2E_PAST_4GIB is not set";
  const PastFourGiB files = ShipPast4GiB(Install());
  const uint32_t oldCrc = uint32_t(SparseCrc(files.oldFile)), newCrc = uint32_t(SparseCrc(files.newFile));
  Install().WriteInstalled("small.dat", "small 1.0");
  // A sound patch whose result is not the version the script promises: found
  // only once it has been applied, after the large file.
  const fixture::Bytes small = fixture::PatchBuilder().Triple(0, 9, 0).Extra(fixture::Text("small 1.1")).Build();
  Install().WriteShipped("small.patch", std::string(small.begin(), small.end()));
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"world.pak\" patchFile=\"world.pak.tarnz\" oldCrc=\"" + Hex(oldCrc) +
      "\" newCrc=\"" + Hex(newCrc) + "\"/>\n"
      "<action type=\"patch\" target=\"small.dat\" patchFile=\"small.patch\" oldCrc=\"" +
      Hex(uint32_t(crc32(0, reinterpret_cast<const Bytef*>("small 1.0"), 9))) + "\" newCrc=\"0x12345678\"/>\n"));
  const std::string log = Play(10 * 60 * 1000);
  EXPECT_NE(std::string::npos, log.find("Patch applied, new CRC: " + Hex(newCrc) + " (confirmed)")) << log;
  EXPECT_FALSE(player_->MessageBoxes().empty()) << log;
  ExpectContent(Install().InstalledPath("world.pak"), files.oldFile);
  DeleteFileA(Install().InstalledPath("world.pak").c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargePatchTest,
                         testing::Values(uint64_t(1) << 30, uint64_t(1945) * kMiB),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                           return std::to_string(info.param / kMiB) + "MiB";
                         });

}  // namespace
}  // namespace tarn_e2e
