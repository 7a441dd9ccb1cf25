/*
 * Runs the updater's steps on a thread of its own until Stop sets the flag, then signals the
 * event, so a worker woken by it finds the flag set.
 */
#include "app/Worker.h"

#include <atomic>

#include "app/Updater.h"

namespace {

std::atomic<bool> QuitRequested{false};
// Set together with QuitRequested; wakes a worker whose run is over.
UniqueHandle g_quitEvent;

}  // namespace

bool Worker::Start() {
  QuitRequested.store(false);
  // Manual reset: the signal lasts even if Stop comes before the worker starts to wait.
  g_quitEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!g_quitEvent.Valid()) return false;
  thread_.Reset(CreateThread(nullptr, 0, WorkerThreadProc, nullptr, 0, nullptr));
  return thread_.Valid();
}

void Worker::Stop(DWORD timeoutMs) {
  QuitRequested.store(true);
  SetEvent(g_quitEvent.Get());
  if (WaitForSingleObject(thread_.Get(), timeoutMs) != WAIT_OBJECT_0)
    TerminateProcess(GetCurrentProcess(), 0);
  thread_.Reset();
}

DWORD WINAPI Worker::WorkerThreadProc(LPVOID) {
  while (!QuitRequested.load()) {
    g_updater.Step();
    if (g_updater.RunIsOver()) WaitForSingleObject(g_quitEvent.Get(), INFINITE);
  }
  g_updater.ReleaseScript();
  return 0;
}
