#pragma once

#include <windows.h>

#include "app/Handles.h"

// The one worker thread: steps the updater until the main thread asks it to
// stop, and sleeps on an event once the run is over instead of spinning.
class Worker {
 public:
  bool Start();
  // Asks the worker to stop and waits for it at most the given time.
  void Stop(DWORD timeoutMs);

 private:
  static DWORD WINAPI WorkerThreadProc(LPVOID);

  UniqueHandle thread_;
};
