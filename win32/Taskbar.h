#pragma once

#include <windows.h>

#include "win32/Handles.h"

struct ITaskbarList3;

// The window's taskbar button showing the run's progress, where the system
// has ITaskbarList3 (Windows 7 and later). Without it every call does
// nothing: the button is only a second view of the bar. Window thread only.
class Taskbar {
 public:
  Taskbar() = default;
  ~Taskbar() { Disconnect(); }
  Taskbar(const Taskbar&) = delete;
  Taskbar& operator=(const Taskbar&) = delete;

  // ole32 from the system folder, COM on this thread, the taskbar's object.
  // Again once the button exists (the shell's "TaskbarButtonCreated").
  void Connect(HWND window);
  void Disconnect();
  // TBPF_* flags.
  void SetState(int flags);
  void SetValue(ULONGLONG done, ULONGLONG total);

 private:
  HWND window_ = nullptr;
  UniqueModule ole32_;
  bool comStarted_ = false;
  ITaskbarList3* list_ = nullptr;
};
