// Memory the engine takes: for a patch that promises a large file and brings
// nothing (the new file's size comes from the header alone, so it must cost
// nothing by itself), and for a real rebuild larger than the engine's window
// and buffer (it must not grow with the files). Linux only: measured as the
// rise of the peak resident size of a child process that applies the patch.
#include "patch/ApplyPatch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/patch/PatchFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessMemory.h"
#include "tests/patch/TestFiles.h"

// Present when the AddressSanitizer runtime is linked in: the sanitized
// build instruments the engine, not necessarily this file.
extern "C" void __asan_init() __attribute__((weak));

namespace {

using fixture::Bytes;
using fixture::PatchBuilder;

struct ChildOutcome {
  int result = -1;
  long peakGrowthKiB = -1;
  std::string output;
};

// Applies the patch in a child process and reports its result, its
// diagnostics and how far its peak resident size rose while it ran.
ChildOutcome ApplyInChild(const std::string& oldPath, const std::string& newPath,
                          const std::string& patchPath) {
  const ChildResult child = RunInChild([&] {
    std::string diagnostic;
    diagnostic.reserve(256);
    const long before = ResetPeakKiB();
    const bool applied =
        ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic);
    const long growth = before < 0 ? -1 : StatusKiB("VmHWM:") - before;
    return std::to_string(applied ? 0 : 1) + " " + std::to_string(growth) + " " + diagnostic;
  });
  ChildOutcome outcome;
  if (!child.exited) return outcome;
  int consumed = 0;
  if (sscanf(child.output.c_str(), "%d %ld %n", &outcome.result, &outcome.peakGrowthKiB,
             &consumed) < 2)
    return outcome;
  outcome.output = child.output.substr(size_t(consumed));
  return outcome;
}

struct Files {
  Files() : folder((std::filesystem::temp_directory_path() / ("tarn-image-memory-" + std::to_string(getpid()))).string()) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~Files() { std::filesystem::remove_all(folder); }
  const std::string folder;
  const std::string oldPath = folder + "/old", newPath = folder + "/new", patchPath = folder + "/patch";
};

// AddressSanitizer writes one shadow byte per eight of every block it hands
// out, and keeps red zones around them.
long SanitizerAllowanceKiB(long blocksKiB) { return &__asan_init != nullptr ? blocksKiB / 8 + 4096 : 0; }

// A 74-byte patch (the header and three empty bzip2 streams) whose header
// announces a new file of almost 2 GiB: it fails at the first triple, which
// its control block lacks, having produced nothing.
TEST(ImageMemory, PatchAnnouncingAHugeFileFailsWithoutTakingItsMemory) {
  const Files files;
  const int64_t announced = INT32_MAX;
  const Bytes patch = PatchBuilder().NewSize(announced).Build();
  ASSERT_EQ(patch.size(), 74u);
  WriteFile(files.oldPath, fixture::Text("abcdef"));
  WriteFile(files.patchPath, patch);

  const ChildOutcome outcome = ApplyInChild(files.oldPath, files.newPath, files.patchPath);

  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "Corrupt patch\n");
  EXPECT_FALSE(std::filesystem::exists(files.newPath));
  EXPECT_TRUE(PartialFilesBeside(files.newPath).empty());
  // The old file's window and the new file's buffer, and the three
  // decoders' state (for empty streams, hardly touched).
  const long limitKiB = 16 * 1024 + SanitizerAllowanceKiB(16 * 1024);
  ASSERT_GE(outcome.peakGrowthKiB, 0) << "the child did not report";
  EXPECT_LT(outcome.peakGrowthKiB, limitKiB)
      << "the engine took " << outcome.peakGrowthKiB / 1024 << " MiB for a patch that produces nothing";
}

// 64 MiB of old file, all of it read through one diff, and 80 MiB of new
// file: memory stays that of the engine's window and buffer (16 MiB at most)
// and of the decoders.
TEST(ImageMemory, RebuildingALargeFileTakesBoundedMemory) {
  const Files files;
  const size_t oldSize = size_t(64) << 20, extraSize = size_t(16) << 20;
  Bytes old(oldSize);
  uint32_t state = 5;
  for (unsigned char& byte : old) byte = static_cast<unsigned char>((state = state * 1103515245 + 12345) >> 24);
  Bytes diff(oldSize, 0);
  for (size_t i = 0; i < oldSize; i += 65536) diff[i] = 1;
  WriteFile(files.oldPath, old);
  WriteFile(files.patchPath, PatchBuilder().Triple(int64_t(oldSize), int64_t(extraSize), 0).Diff(diff)
                                 .Extra(Bytes(extraSize, 9)).Build());
  old.clear();
  old.shrink_to_fit();

  const ChildOutcome outcome = ApplyInChild(files.oldPath, files.newPath, files.patchPath);

  ASSERT_EQ(outcome.result, 0) << outcome.output;
  EXPECT_EQ(std::filesystem::file_size(files.newPath), oldSize + extraSize);
  // libbzip2's decoder takes up to 3.6 MB for each of the three streams.
  const long decodersKiB = 3 * 3600 * 1000 / 1024;
  const long limitKiB = 16 * 1024 + decodersKiB + SanitizerAllowanceKiB(16 * 1024 + decodersKiB);
  ASSERT_GE(outcome.peakGrowthKiB, 0) << "the child did not report";
  EXPECT_LT(outcome.peakGrowthKiB, limitKiB)
      << "the engine took " << outcome.peakGrowthKiB / 1024 << " MiB to rebuild " << (oldSize + extraSize) / (1 << 20)
      << " MiB";
}

}  // namespace
