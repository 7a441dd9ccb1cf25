#include "tools/pack/Interrupt.h"

#include <thread>

#include "tools/FileIo.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

// Under the lock, for good: the process ends while holding it.
[[noreturn]] void RemoveAndEnd(int code) {
  InterruptLock().lock();
  const std::string folder = Folder();
  if (!folder.empty()) {
    // Renamed first: a job that goes on writing meanwhile finds no folder
    // under the old name and makes nothing inside what is being removed.
    const std::string gone = folder + ".gone";
    std::string reason;
    RemoveTree(MovePath(folder, gone, reason) ? gone : folder);
  }
#ifdef _WIN32
  ExitProcess(UINT(code));
#else
  _exit(code);
#endif
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
      event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  RemoveAndEnd(130);
}
#endif

}  // namespace

std::mutex& InterruptLock() {
  static std::mutex lock;
  return lock;
}

void SetInterruptedCleanup(const std::string& folder) { Folder() = folder; }

void StopCleanlyWhenInterrupted() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  // Blocked here, before any other thread starts, so every thread inherits
  // the mask and the one below alone takes them, as ordinary code that may
  // lock and remove files.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int signal = 0;
    while (sigwait(&stops, &signal) != 0) {
    }
    RemoveAndEnd(128 + signal);
  }).detach();
#endif
}
