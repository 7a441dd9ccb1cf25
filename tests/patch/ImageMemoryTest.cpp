// Memory the engine takes for a patch that promises a large file and brings
// nothing: the new image's size comes from the header alone, so it must cost
// only what the patch really fills. Linux only: measured as the peak resident
// size of a child process that applies the patch.
#include "patch/ApplyPatch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/patch/PatchFixture.h"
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

long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Applies the patch in a child process and reports its result, its
// diagnostics and how far its peak resident size rose while it ran.
ChildOutcome ApplyInChild(const std::string& oldPath, const std::string& newPath,
                          const std::string& patchPath) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
  fflush(nullptr);
  const pid_t child = fork();
  if (child == -1) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(channel[0]);
    const long before = PeakKiB();
    std::string diagnostic;
    const bool applied = ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic);
    const long growth = PeakKiB() - before;
    char report[512];
    const int length = snprintf(report, sizeof report, "%d %ld %s", applied ? 0 : 1, growth, diagnostic.c_str());
    if (write(channel[1], report, size_t(length)) != length) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[512];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ChildOutcome outcome;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return outcome;
  int consumed = 0;
  if (sscanf(report.c_str(), "%d %ld %n", &outcome.result, &outcome.peakGrowthKiB, &consumed) < 2)
    return outcome;
  outcome.output = report.substr(size_t(consumed));
  return outcome;
}

// A 74-byte patch (the header and three empty bzip2 streams) whose header
// announces a new file of almost 2 GiB: it fails at the first triple, which
// its control block lacks, having produced nothing.
TEST(ImageMemory, PatchAnnouncingAHugeFileFailsWithoutTakingItsMemory) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarn-image-memory-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string oldPath = (folder / "old").string(), newPath = (folder / "new").string(),
                    patchPath = (folder / "patch").string();
  const int64_t announced = INT32_MAX;
  const Bytes patch = PatchBuilder().NewSize(announced).Build();
  ASSERT_EQ(patch.size(), 74u);
  WriteFile(oldPath, fixture::Text("abcdef"));
  WriteFile(patchPath, patch);

  const ChildOutcome outcome = ApplyInChild(oldPath, newPath, patchPath);

  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, "Corrupt patch\n");
  EXPECT_FALSE(std::filesystem::exists(newPath));
  // A few MiB of bzip2 state and stdio buffers are all the patch needs.
  // AddressSanitizer keeps one shadow byte per eight of any block it hands
  // out and writes it when the block is allocated, whether it is used or not.
  long limitKiB = 64 * 1024;
  if (&__asan_init != nullptr) limitKiB += long(announced / 8 / 1024);
  ASSERT_GE(outcome.peakGrowthKiB, 0) << "the child did not report";
  EXPECT_LT(outcome.peakGrowthKiB, limitKiB)
      << "the engine took " << outcome.peakGrowthKiB / 1024 << " MiB for a patch that produces nothing";
  std::filesystem::remove_all(folder);
}

}  // namespace
