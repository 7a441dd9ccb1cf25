// tarn-patch and tarn-diff as their users run them: exit codes and what they
// print. Each is started with a chosen argv[0], which no message depends on.
// Linux only; the programs' code is the same on Windows.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "tests/patch/PatchFixture.h"
#include "tests/patch/TestFiles.h"

// POSIX leaves this declaration to the program; it is passed on so that the child gets the test's
// own environment.
extern char** environ;

namespace {

using fixture::PatchBuilder;
using fixture::Text;

// An exitCode of -1 means no normal exit: the pipe or the spawn failed, or a signal ended the
// child. A real exit code is 0 to 255, so the two can't be confused.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// arguments[0] is the program's argv[0]; `output` is what it wrote to `stream`.
ProgramRun RunProgram(const char* program, const std::vector<std::string>& arguments, int stream) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the chosen stream becomes the pipe's write end; its other streams stay those of
  // the test.
  posix_spawn_file_actions_adddup2(&actions, channel[1], stream);
  posix_spawn_file_actions_addclose(&actions, channel[0]);
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which outlive the spawn; the cast is needed
  // because posix_spawn takes char* without const.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before the reading starts: read reports the end only
  // once no write end is open, so the loop would otherwise wait forever. After a failed spawn it
  // ends at once.
  close(channel[1]);
  ProgramRun run;
  char buffer[512];
  // Output is drained before the wait. In the other order, a child that fills the pipe would block
  // on its write while the test waits for its exit.
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(got));
  close(channel[0]);
  int status = 0;
  // child is set only by a successful spawn, so that is checked first.
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// Captures standard output, where the engine's diagnostic is expected; the usage error test calls
// RunProgram itself to read standard error.
ProgramRun RunTarnPatch(const std::vector<std::string>& arguments) {
  return RunProgram(TARN_PATCH_EXE, arguments, STDOUT_FILENO);
}

ProgramRun RunTarnDiff(const std::vector<std::string>& arguments) {
  return RunProgram(TARN_DIFF_EXE, arguments, STDERR_FILENO);
}

// One folder for the whole program: a second one would share its name.
const TestFolder& Folder() {
  // Made on first use and deleted by its destructor as the program exits.
  static const TestFolder folder;
  return folder;
}

// Each test gets a new fixture object but the same three paths, so SetUp clears what the test
// before left and starts with just the old file, "abcdef".
class PatchPrograms : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(oldPath);
    std::filesystem::remove(newPath);
    std::filesystem::remove(patchPath);
    WriteFile(oldPath, Text("abcdef"));
  }

  const std::string oldPath = Folder().Path("tool-old");
  const std::string newPath = Folder().Path("tool-new");
  const std::string patchPath = Folder().Path("tool-patch");
};

TEST_F(PatchPrograms, TarnPatchWithWrongArgumentCountIsAUsageError) {
  const struct {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"tarn-patch", oldPath, newPath}, "tarn-patch: needs OLDFILE NEWFILE PATCHFILE, 2 given (try --help)\n"},
      {{"tarn-patch", oldPath, newPath, patchPath, patchPath},
       "tarn-patch: needs OLDFILE NEWFILE PATCHFILE, 4 given (try --help)\n"},
      {{""}, "tarn-patch: needs OLDFILE NEWFILE PATCHFILE, 0 given (try --help)\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunProgram(TARN_PATCH_EXE, c.arguments, STDERR_FILENO);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, c.error);
  }
  // None of the refused runs may have created the new file.
  EXPECT_FALSE(std::filesystem::exists(newPath));
}

TEST_F(PatchPrograms, TarnPatchPrintsTheEngineDiagnosticAndFails) {
  std::string diagnostic;
  // SetUp removed the patch, so the engine fails to open it. Its own text is then what the program
  // must print, and the literal below pins that text, which has no separator or newline.
  ASSERT_FALSE(ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic));
  const ProgramRun run = RunTarnPatch({"tarn-patch", oldPath, newPath, patchPath});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, diagnostic);
  EXPECT_EQ(run.output, "No such file or directoryfopen(" + patchPath + ")");
}

TEST_F(PatchPrograms, TarnPatchAppliesSilently) {
  // Four zero diff bytes keep "abcd" from the old file, then two extra bytes add "XY". The old
  // "ef" goes unused and the new size defaults to 4 + 2 = 6.
  WriteFile(patchPath, PatchBuilder().Triple(4, 2, 0).Diff({0, 0, 0, 0}).Extra(Text("XY")).Build());
  const ProgramRun run = RunTarnPatch({"tarn-patch", oldPath, newPath, patchPath});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(newPath), Text("abcdXY"));
}

// The zstd format unless told otherwise; either one applies.
TEST_F(PatchPrograms, TarnDiffMakesAPatchTheEngineApplies) {
  WriteFile(newPath, Text("abcdXYZ"));
  const struct {
    std::vector<std::string> options;
    std::string magic;
  } cases[] = {
      {{}, "TARNZST1"},
      {{"--format", "zstd"}, "TARNZST1"},
      {{"--format", "bsdiff40"}, "BSDIFF40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magic);
    std::vector<std::string> arguments = {"tarn-diff"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {oldPath, newPath, patchPath});
    const ProgramRun run = RunTarnDiff(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    const auto patch = ReadFile(patchPath);
    // An assertion that stops the test, since the next line reads eight bytes without another
    // check.
    ASSERT_GE(patch.size(), 8u);
    EXPECT_EQ(std::string(patch.begin(), patch.begin() + 8), c.magic);
    // A name apart from newPath, which stays the input of tarn-diff for the next case.
    const std::string rebuilt = Folder().Path("tool-rebuilt");
    std::string diagnostic;
    EXPECT_TRUE(ApplyPatchFiles(oldPath.c_str(), rebuilt.c_str(), patchPath.c_str(), &diagnostic)) << diagnostic;
    EXPECT_EQ(ReadFile(rebuilt), Text("abcdXYZ"));
  }
}

TEST_F(PatchPrograms, TarnDiffFailures) {
  WriteFile(newPath, Text("abcdXYZ"));
  const std::string missing = Folder().Path("no-such-file");
  // Its folder is never created, so opening the patch for writing fails; /dev/full instead opens
  // and then refuses the write, which covers the later failure.
  const std::string unreachable = Folder().Path("no-such-folder/patch");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;
  } cases[] = {
      {{"tarn-diff", oldPath, newPath}, 2, "tarn-diff: needs OLDFILE NEWFILE PATCHFILE, 2 given (try --help)\n"},
      {{"tarn-diff", "--format", "bzip2", oldPath, newPath, patchPath}, 2,
       "tarn-diff: --format takes zstd or bsdiff40, not 'bzip2' (try --help)\n"},
      {{"tarn-diff", missing, newPath, patchPath}, 1, "tarn-diff: " + missing + ": No such file or directory\n"},
      {{"tarn-diff", oldPath, missing, patchPath}, 1, "tarn-diff: " + missing + ": No such file or directory\n"},
      // perror's form for the patch that cannot be written.
      {{"tarn-diff", oldPath, newPath, unreachable}, 1, unreachable + ": No such file or directory\n"},
      {{"tarn-diff", oldPath, newPath, "/dev/full"}, 1, "/dev/full: No space left on device\n"},
  };
  // Exit code 2 stands for wrong arguments, 1 for a file that can't be read or written.
  for (const auto& c : cases) {
    const ProgramRun run = RunTarnDiff(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.output;
    EXPECT_EQ(run.output, c.output);
  }
  // Three of the cases name patchPath, and none may leave a file there.
  EXPECT_FALSE(std::filesystem::exists(patchPath));
}

}  // namespace
