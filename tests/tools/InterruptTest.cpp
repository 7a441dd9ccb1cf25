// A real tarn-pack stopped from outside at several moments of its run leaves
// no working folder and OUT_DIR as it was, and exits 128 + the signal. Linux
// only: a console's Ctrl-C cannot be sent to a program under Wine from here.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/PackScratch.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

TEST(InterruptTest, AStoppedPackLeavesNothingBehind) {
  const fs::path root = ScratchFolder("tarn-interrupt-test");
  Write(root / "tool" / "TarnUpdater.exe", "updater bytes");
  Write(root / "tool" / "Loc.xml", "<Loc/>");
  // Enough to pack for a second or so.
  for (int i = 0; i < 8; ++i) {
    const std::string bytes = GameBytes(uint32_t(10 + i), 8 << 20);
    Write(root / "old" / ("pak" + std::to_string(i) + ".pak"), bytes);
    Write(root / "new" / ("pak" + std::to_string(i) + ".pak"), Revise(bytes));
  }
  const std::string program = TARN_PACK_EXE;
  const std::vector<std::string> arguments = {
      program, "--updater", (root / "tool" / "TarnUpdater.exe").string(), "--loc",
      (root / "tool" / "Loc.xml").string(), (root / "old").string(), (root / "new").string(),
      (root / "out").string()};
  const struct {
    int signal;
    int afterMs;
    bool emptyOutDir;  // OUT_DIR there, empty, before the run
  } stops[] = {
      {SIGTERM, 0, false},   {SIGTERM, 20, true},  {SIGINT, 100, false},
      {SIGTERM, 300, false}, {SIGHUP, 600, true},  {SIGINT, 900, false},
  };
  int stopped = 0;
  for (const auto& stop : stops) {
    SCOPED_TRACE("signal " + std::to_string(stop.signal) + " after " +
                 std::to_string(stop.afterMs) + " ms");
    RemoveScratch(root / "out");
    if (stop.emptyOutDir) fs::create_directory(root / "out");
    const pid_t child = fork();
    if (child == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      std::vector<char*> argv;
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stop.afterMs));
    kill(child, stop.signal);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // Stopped before it set up its handling, the program has made nothing yet.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0) {
      // Done before the stop: the whole update, and nothing else.
      EXPECT_TRUE(fs::exists(root / "out" / "UpdaterScript.xml"));
    } else {
      ++stopped;
      EXPECT_EQ(128 + stop.signal, code);
      EXPECT_EQ(stop.emptyOutDir, fs::exists(root / "out"));
      if (stop.emptyOutDir) {
        EXPECT_TRUE(fs::is_empty(root / "out"));
      }
    }
    for (const auto& entry : fs::directory_iterator(root))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tarn-pack-"))
          << entry.path();
  }
  // The run is long enough that most stops land while it works.
  EXPECT_GE(stopped, 4);
  RemoveScratch(root);
}

}  // namespace
#endif
