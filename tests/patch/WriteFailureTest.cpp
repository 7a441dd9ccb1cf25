// A write of the new file that the system refuses, halfway through: made
// real by a file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored, so that the
// write fails with EFBIG) in a child process. Linux only. Under Wine a full
// disk instead shows as a short write without an error; patchio::Write on
// Windows turns that into Windows' own disk-full failure, which this test
// cannot provoke there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "patch/ApplyPatch.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"
#include "tests/support/ChildProcess.h"

using fixture::Bytes;
using fixture::PatchBuilder;
using fixture::Text;

namespace {

constexpr int64_t kMiB = 1 << 20;

// The diagnostic of applying the patch with files limited to `limit` bytes,
// or "child failed".
std::string ApplyWithFileSizeLimit(const std::string& oldPath, const std::string& newPath,
                                   const std::string& patchPath, rlim_t limit) {
  const ChildResult child = RunInChild([&]() -> std::string {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit cap = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(2);
    std::string diagnostic;
    const bool applied =
        ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic);
    return (applied ? "applied:" : "failed:") + diagnostic;
  });
  return child.exited ? child.output : "child failed";
}

TEST(WriteFailure, ReportedUnderTheNewPathUnlessThePatchIsCorrupt) {
  const TestFolder folder("tarn-write-failure");
  const std::string oldPath = folder.Path("old"), newPath = folder.Path("new"), patchPath = folder.Path("patch");
  WriteFile(oldPath, Bytes(size_t(kMiB), 5));
  const Bytes diff(size_t(4 * kMiB), 1);
  struct {
    const char* name;
    Bytes patch;
    std::string expected;
  } cases[] = {
      {"sound", PatchBuilder().Triple(4 * kMiB, 2, 0).Diff(diff).Extra(Text("XY")).Build(),
       "failed:File too large" + newPath},
      // The write fails at 2 MiB; the missing byte is found at 4 MiB.
      {"corrupt", PatchBuilder().Triple(4 * kMiB, 2, 0).Diff(diff).Extra(Text("X")).NewSize(4 * kMiB + 2).Build(),
       "failed:Corrupt patch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(patchPath, c.patch);
    WriteFile(newPath, Text("previous"));
    EXPECT_EQ(ApplyWithFileSizeLimit(oldPath, newPath, patchPath, rlim_t(2 * kMiB)), c.expected);
    EXPECT_EQ(ReadFile(newPath), Text("previous"));
    EXPECT_TRUE(PartialFilesBeside(newPath).empty());
  }
  // Without the limit the sound patch applies: the failure was the limit's.
  WriteFile(patchPath, cases[0].patch);
  EXPECT_EQ(ApplyWithFileSizeLimit(oldPath, newPath, patchPath, RLIM_INFINITY), "applied:");
  EXPECT_EQ(ReadFile(newPath).size(), size_t(4 * kMiB + 2));
}

}  // namespace
