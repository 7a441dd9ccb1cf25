#pragma once

#include <windows.h>

#include <atomic>

#include "win32/Handles.h"

class Updater;

// The one worker thread: steps the updater until the main thread asks it to
// stop, and sleeps on an event once the run is over instead of spinning.
class Worker {
 public:
  explicit Worker(Updater& updater) : updater_(updater) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Start();
  // Asks the worker to stop and waits for it at most the given time. A worker
  // still running then may be inside the script document or waiting on the
  // quit event, so the process ends on the spot (with `exitCode`, how the
  // run ended) rather than return into the destructors that would pull
  // those away from under it.
  void Stop(DWORD timeoutMs, UINT exitCode = 0);

 private:
  static DWORD WINAPI WorkerThreadProc(LPVOID worker);

  Updater& updater_;
  std::atomic<bool> quitRequested_{false};
  // Set together with quitRequested_; wakes a worker whose run is over.
  UniqueHandle quitEvent_;
  UniqueHandle thread_;
};
