#pragma once

#include <windows.h>

// The program's only window: a modeless dialog with a read-only log and an OK
// button that stays disabled until the run is over.
class ProgressWindow {
 public:
  // Main thread, once, before anything logs.
  void Create();

  // printf-style; output beyond 1023 characters is cut.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends ready text at the end of the log, whatever the user has selected.
  void Append(const char* text);
  void EnableOk(bool enable);
  HWND Handle() const { return window_; }

 private:
  friend INT_PTR CALLBACK ProgressDialogProc(HWND, UINT, WPARAM, LPARAM);

  HWND window_ = nullptr;
  // A close request made while the run goes on, carried out when OK is enabled.
  // Touched by the main thread only, inside the dialog procedure.
  bool closePending_ = false;
};

extern ProgressWindow g_progressWindow;

extern const int UpdaterVersion;

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
