// How the process ends after the window has gone: a worker that has stopped
// lets it return normally; one still running after the wait must not have the
// globals it uses destroyed under it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "win32/Handles.h"
#include "tests/win32/WindowTesting.h"

namespace {

std::string ProbePath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  folder.resize(folder.rfind('\\'));
  return folder + "\\shutdown_probe.exe";
}

struct Ending {
  DWORD exitCode;
  bool destructorsRan;
};

Ending RunProbe(const char* mode) {
  const std::string marker = MakeTempFolder("shutdown") + "\\destroyed";
  std::string commandLine = "\"" + ProbePath() + "\" \"" + marker + "\" " + mode;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  EXPECT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi));
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Get(), 15000));
  DWORD code = 99;
  GetExitCodeProcess(process.Get(), &code);
  const bool ran = GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteFileA(marker.c_str());
  return {code, ran};
}

TEST(ShutdownTest, WorkerStillRunningAfterTheWaitEndsTheProcessWithoutDestructors) {
  const Ending ending = RunProbe("stuck");
  EXPECT_EQ(0u, ending.exitCode);
  EXPECT_FALSE(ending.destructorsRan);
}

TEST(ShutdownTest, WorkerThatStoppedLetsTheProcessEndNormally) {
  const Ending ending = RunProbe("idle");
  EXPECT_EQ(0u, ending.exitCode);
  EXPECT_TRUE(ending.destructorsRan);
}

}  // namespace
