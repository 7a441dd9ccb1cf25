#pragma once

#include <windows.h>

#include "app/Handles.h"

// The one worker thread: steps the updater until the main thread asks it to
// stop, and sleeps on an event once the run is over instead of spinning.
class Worker {
 public:
  bool Start();
  // Asks the worker to stop and waits for it at most the given time. A worker
  // still running then may be inside the script document or waiting on the
  // quit event, so the process ends on the spot (exit code 0) rather than
  // return into the destructors that would pull those away from under it.
  void Stop(DWORD timeoutMs);

 private:
  static DWORD WINAPI WorkerThreadProc(LPVOID);

  UniqueHandle thread_;
};
