// The three programs' shared conventions, run as a publisher's shell runs
// them (the .exe files under Wine in the Windows build): help and version on
// standard output, a usage error as one line on standard error with exit 2,
// -q printing errors only and -v adding each file's decision.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "tests/tools/PackScratch.h"
#include "tests/tools/SchemaCheck.h"
#include "tools/pack/Progress.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/WideNames.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace packtest;

namespace {

struct Streams {
  int exitCode = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The runtime's text mode on Windows ends each line with CR LF.
  std::string plain;
  for (const char c : text)
    if (c != '\r') plain += c;
  return plain;
}

#ifdef _WIN32
Streams RunTool(const std::string& program, const std::vector<std::string>& arguments,
            const fs::path& scratch) {
  std::wstring commandLine = L"\"" + WideName(NativePath(program)) + L"\"";
  for (const std::string& argument : arguments) commandLine += L" \"" + WideName(argument) + L"\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const fs::path outPath = scratch / "out.txt", errPath = scratch / "err.txt";
  const HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  Streams streams;
  if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    streams.exitCode = int(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(out);
  CloseHandle(err);
  streams.out = Slurp(outPath);
  streams.err = Slurp(errPath);
  return streams;
}
#else
Streams RunTool(const std::string& program, const std::vector<std::string>& arguments,
            const fs::path& scratch) {
  const fs::path outPath = scratch / "out.txt", errPath = scratch / "err.txt";
  Streams streams;
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  streams.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  streams.out = Slurp(outPath);
  streams.err = Slurp(errPath);
  return streams;
}
#endif

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// A string or a whole number a JSON line holds under `key` (none: empty).
std::string Field(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  const size_t at = line.find(name);
  if (at == std::string::npos) return {};
  size_t from = at + name.size();
  if (line[from] == '"') {
    ++from;
    return line.substr(from, line.find('"', from) - from);
  }
  return line.substr(from, line.find_first_of(",}", from) - from);
}
uint64_t Count(const std::string& line, const std::string& key) {
  return std::stoull("0" + Field(line, key));
}

// tarn-pack's progress lines this far apart for the runs while it lives, so
// that a pack of a second shows several.
class ProgressInterval {
 public:
  explicit ProgressInterval(const char* seconds) { Set(seconds); }
  ~ProgressInterval() { Set(nullptr); }

 private:
  static void Set(const char* seconds) {
#ifdef _WIN32
    SetEnvironmentVariableA("TARN_PACK_PROGRESS_SECONDS", seconds);
#else
    if (seconds != nullptr) setenv("TARN_PACK_PROGRESS_SECONDS", seconds, 1);
    else unsetenv("TARN_PACK_PROGRESS_SECONDS");
#endif
  }
};

std::string EventSchema() {
  std::string path = TARN_EVENT_SCHEMA;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return Read(fs::u8path(path));
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchFolder("tarn-command-line-test");
    Write(root_ / "old" / "game.bin", GameBytes(1, 20000));
    Write(root_ / "new" / "game.bin", Revise(GameBytes(1, 20000)));
    Write(root_ / "old" / "gone.txt", "removed in the new release");
    Write(root_ / "new" / "added.txt", "new in this release");
    Write(root_ / "tool" / "TarnUpdater.exe", "updater bytes");
    Write(root_ / "tool" / "Loc.xml", "<Loc/>");
    Write(root_ / "a.bin", GameBytes(2, 5000));
    Write(root_ / "b.bin", Revise(GameBytes(2, 5000)));
  }
  void TearDown() override { RemoveScratch(root_); }

  std::string At(const std::string& name) const { return (root_ / name).u8string(); }
  // tarn-pack's arguments for a real pack, after `options`.
  std::vector<std::string> PackArguments(std::vector<std::string> options) const {
    options.insert(options.end(), {"--updater", At("tool/TarnUpdater.exe"), "--loc",
                                   At("tool/Loc.xml"), At("old"), At("new"), At("out")});
    return options;
  }

  fs::path root_;
};

TEST_F(CommandLineTest, EachToolAnswersTheSharedOptionsAlike) {
  struct Case {
    const char* tool;
    std::vector<std::string> arguments;
    int exitCode;
    bool onOut;             // the first line on standard output, the other stream empty
    std::string firstLine;  // what the line starts with
  };
  const std::string version = " " + TarnVersionText();
  const std::vector<Case> cases = {
      {TARN_PACK_EXE, {"-h"}, 0, true, "usage: tarn-pack [options] OLD_DIR... NEW_DIR OUT_DIR"},
      {TARN_PACK_EXE, {"--help"}, 0, true, "usage: tarn-pack"},
      {TARN_PACK_EXE, {"-V"}, 0, true, "tarn-pack" + version},
      {TARN_PACK_EXE, {"--version"}, 0, true, "tarn-pack" + version},
      {TARN_PACK_EXE, {"--frob", "a", "b", "c"}, 2, false,
       "tarn-pack: unknown option '--frob' (try --help)"},
      {TARN_PACK_EXE, {"-x", "a", "b", "c"}, 2, false,
       "tarn-pack: unknown option '-x' (try --help)"},
      {TARN_PACK_EXE, {"--jobs", "0", "a", "b", "c"}, 2, false,
       "tarn-pack: --jobs takes a number of files to pack at once, from 1 to 9999, not '0' "
       "(try --help)"},
      {TARN_PACK_EXE, {"a", "b"}, 2, false,
       "tarn-pack: at least three folders are needed: OLD_DIR... NEW_DIR OUT_DIR (try --help)"},
      {TARN_PACK_EXE, {"-q", "--verbose", "a", "b", "c"}, 2, false,
       "tarn-pack: --quiet and --verbose go against each other (try --help)"},
      {TARN_PACK_EXE, {"--dry-run", "--report", "r.json", "a", "b", "c"}, 2, false,
       "tarn-pack: --dry-run writes nothing, so no --report (try --help)"},
      {TARN_PACK_EXE, {"--json", "--dry-run", "a", "b", "c"}, 2, false,
       "tarn-pack: --json shows a real pack, not --dry-run (try --help)"},
      {TARN_PACK_EXE, {"--keep-removed=yes", "a", "b", "c"}, 2, false,
       "tarn-pack: --keep-removed takes no value (try --help)"},
      {TARN_DIFF_EXE, {"-h"}, 0, true, "usage: tarn-diff [options] OLDFILE NEWFILE PATCHFILE"},
      {TARN_DIFF_EXE, {"--help"}, 0, true, "usage: tarn-diff"},
      {TARN_DIFF_EXE, {"-V"}, 0, true, "tarn-diff" + version},
      {TARN_DIFF_EXE, {"--version"}, 0, true, "tarn-diff" + version},
      {TARN_DIFF_EXE, {"--frob"}, 2, false, "tarn-diff: unknown option '--frob' (try --help)"},
      {TARN_DIFF_EXE, {"a", "b"}, 2, false,
       "tarn-diff: needs OLDFILE NEWFILE PATCHFILE, 2 given (try --help)"},
      {TARN_DIFF_EXE, {"--format", "bzip2", "a", "b", "c"}, 2, false,
       "tarn-diff: --format takes zstd or bsdiff40, not 'bzip2' (try --help)"},
      {TARN_DIFF_EXE, {"a", "b", "c", "--format"}, 2, false,
       "tarn-diff: --format needs a value (try --help)"},
      {TARN_PATCH_EXE, {"--format=zstd", "a", "b", "c"}, 2, false,
       "tarn-patch: unknown option '--format' (try --help)"},
      {TARN_PATCH_EXE, {"-h"}, 0, true, "usage: tarn-patch [options] OLDFILE NEWFILE PATCHFILE"},
      {TARN_PATCH_EXE, {"--help"}, 0, true, "usage: tarn-patch"},
      {TARN_PATCH_EXE, {"-V"}, 0, true, "tarn-patch" + version},
      {TARN_PATCH_EXE, {"--version"}, 0, true, "tarn-patch" + version},
      {TARN_PATCH_EXE, {"--frob", "a", "b", "c"}, 2, false,
       "tarn-patch: unknown option '--frob' (try --help)"},
      {TARN_PATCH_EXE, {}, 2, false, "tarn-patch: needs OLDFILE NEWFILE PATCHFILE, 0 given (try --help)"},
  };
  for (const Case& test : cases) {
    std::string shown = test.tool;
    for (const std::string& argument : test.arguments) shown += " " + argument;
    SCOPED_TRACE(shown);
    const Streams run = RunTool(test.tool, test.arguments, root_);
    EXPECT_EQ(test.exitCode, run.exitCode) << run.out << run.err;
    const std::string& shownOn = test.onOut ? run.out : run.err;
    EXPECT_EQ(0u, FirstLine(shownOn).find(test.firstLine)) << shownOn;
    EXPECT_EQ("", test.onOut ? run.err : run.out);
    // A usage error is that one line, never the help after it.
    if (test.exitCode == 2) {
      EXPECT_EQ(test.firstLine + "\n", run.err);
    }
  }
}

// -q: a whole pack, a diff and a patch print nothing; an error still shows.
TEST_F(CommandLineTest, QuietPrintsErrorsOnly) {
  Streams run = RunTool(TARN_PACK_EXE, PackArguments({"-q"}), root_);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_EQ("", run.err);
  ASSERT_TRUE(fs::exists(root_ / "out" / "UpdaterScript.xml"));

  run = RunTool(TARN_DIFF_EXE, {"--quiet", At("a.bin"), At("b.bin"), At("ab.patch")}, root_);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("", run.out + run.err);
  run = RunTool(TARN_PATCH_EXE, {"-q", At("a.bin"), At("b2.bin"), At("ab.patch")}, root_);
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ("", run.out + run.err);
  EXPECT_EQ(Read(root_ / "b.bin"), Read(root_ / "b2.bin"));

  run = RunTool(TARN_DIFF_EXE, {"-q", At("missing.bin"), At("b.bin"), At("x.patch")}, root_);
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(0u, run.err.find("tarn-diff: " + At("missing.bin") + ": ")) << run.err;
}

// -v: each file's decision, in the order of the files, then the deletes.
TEST_F(CommandLineTest, VerboseAddsEachFilesDecision) {
  const Streams run = RunTool(TARN_PACK_EXE, PackArguments({"-v"}), root_);
  ASSERT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ(0u, run.out.find("added.txt: copy, new\n"
                             "game.bin: patch from " + At("old") + " (")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find(" bytes)\ngone.txt: delete\nDeleted from ")) << run.out;

  const Streams diff =
      RunTool(TARN_DIFF_EXE, {"--verbose", At("a.bin"), At("b.bin"), At("ab.patch")}, root_);
  EXPECT_EQ(0, diff.exitCode) << diff.err;
  EXPECT_EQ("tarn-diff: " + At("ab.patch") + ": " + std::to_string(fs::file_size(root_ / "ab.patch")) +
                " bytes (zstd)\n",
            diff.out);
}

// --json: every line one documented object; the counts rise to the whole,
// a file's line for each file, the summary last; with the same counts as the
// plain line a run without --json shows off a terminal, several of them for
// a pack that takes a while.
TEST_F(CommandLineTest, JsonLinesFollowTheirSchemaAndTheCounts) {
  // Large enough to take a moment at the coder's level.
  Write(root_ / "old" / "big.pak", GameBytes(5, 3 << 20));
  Write(root_ / "new" / "big.pak", Revise(GameBytes(5, 3 << 20)));
  const ProgressInterval often("0.002");
  const Streams run = RunTool(TARN_PACK_EXE, PackArguments({"--json"}), root_);
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ("", run.err);
  const std::string schema = EventSchema();
  std::vector<std::string> progress, files, warnings, summaries;
  std::vector<std::string> lines = Lines(run.out);
  for (const std::string& line : lines) {
    EXPECT_EQ("", SchemaProblems(line, schema)) << line;
    const std::string event = Field(line, "event");
    (event == "progress" ? progress : event == "file" ? files
     : event == "warning"  ? warnings
                           : summaries)
        .push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("summary", Field(lines.back(), "event"));
  ASSERT_EQ(1u, summaries.size());
  EXPECT_EQ("3", Field(summaries[0], "files"));
  EXPECT_EQ("1", Field(summaries[0], "removed"));
  EXPECT_EQ(3u, files.size());
  EXPECT_NE(std::string::npos, run.out.find("{\"event\":\"file\",\"path\":\"big.pak\",\"action\":\"patch\""));
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(0u, Field(warnings[0], "message").find("no --release and --order"));

  ASSERT_GE(progress.size(), 2u) << run.out;
  const uint64_t bytes = Count(progress[0], "bytes");
  EXPECT_EQ(fs::file_size(root_ / "new" / "big.pak") + fs::file_size(root_ / "new" / "game.bin") +
                fs::file_size(root_ / "new" / "added.txt"),
            bytes);
  uint64_t last = 0;
  for (const std::string& line : progress) {
    EXPECT_EQ(3u, Count(line, "files"));
    EXPECT_EQ(bytes, Count(line, "bytes"));
    EXPECT_LE(last, Count(line, "bytesDone")) << line;
    last = Count(line, "bytesDone");
  }
  EXPECT_EQ(3u, Count(progress.back(), "filesDone"));
  EXPECT_EQ(bytes, last);

  fs::remove_all(root_ / "out");
  const Streams plain = RunTool(TARN_PACK_EXE, PackArguments({}), root_);
  ASSERT_EQ(0, plain.exitCode) << plain.err;
  size_t shown = 0;
  for (const std::string& line : Lines(plain.err))
    shown += line.find(" of 3 files, ") != std::string::npos;
  EXPECT_GE(shown, 2u) << plain.err;
  EXPECT_NE(std::string::npos,
            plain.err.find("3 of 3 files, " + SizeText(bytes) + " of " + SizeText(bytes) + ", "))
      << plain.err;
  EXPECT_EQ(std::string::npos, plain.err.find('\r'));
}

// -q with --json: nothing but an error's line, which stays JSON.
TEST_F(CommandLineTest, QuietJsonShowsOnlyAnError) {
  Streams run = RunTool(TARN_PACK_EXE, PackArguments({"--json", "-q"}), root_);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ("", run.out + run.err);
  run = RunTool(TARN_PACK_EXE, {"--json", "-q", "--updater", At("tool/TarnUpdater.exe"), "--loc",
                                At("tool/Loc.xml"), At("missing"), At("new"), At("out2")},
                root_);
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("", run.err);
  std::string missing;  // as a JSON string holds it
  for (const char c : At("missing")) missing += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ("{\"event\":\"error\",\"message\":\"OLD_DIR " + missing + " does not exist\"}\n",
            run.out);
}

// A system failure is its words, never its number, and a key's missing
// folder is said.
TEST_F(CommandLineTest, NewKeyInAMissingFolderSaysSo) {
  const std::string key = At("keys/orlith.key");
  const Streams run = RunTool(TARN_PACK_EXE, {"--new-key", key}, root_);
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(0u, run.err.find("tarn-pack: could not create " + key + ": ")) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("(the folder " + At("keys") + " does not exist: make it first)\n"))
      << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("error ")) << run.err;
  EXPECT_FALSE(fs::exists(root_ / "keys"));
}

}  // namespace
