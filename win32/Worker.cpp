#include "win32/Worker.h"

#include "core/Updater.h"

bool Worker::Start() {
  quitRequested_.store(false);
  quitEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!quitEvent_.Valid()) return false;
  thread_.Reset(CreateThread(nullptr, 0, WorkerThreadProc, this, 0, nullptr));
  return thread_.Valid();
}

void Worker::Stop(DWORD timeoutMs, UINT exitCode) {
  quitRequested_.store(true);
  SetEvent(quitEvent_.Get());
  if (WaitForSingleObject(thread_.Get(), timeoutMs) != WAIT_OBJECT_0)
    TerminateProcess(GetCurrentProcess(), exitCode);
  thread_.Reset();
}

DWORD WINAPI Worker::WorkerThreadProc(LPVOID parameter) {
  Worker& worker = *static_cast<Worker*>(parameter);
  while (!worker.quitRequested_.load()) {
    worker.updater_.Step();
    if (worker.updater_.RunIsOver()) WaitForSingleObject(worker.quitEvent_.Get(), INFINITE);
  }
  worker.updater_.ReleaseScript();
  return 0;
}
