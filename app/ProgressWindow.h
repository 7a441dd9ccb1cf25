#pragma once

#include <windows.h>

#include <string>

// The program's only window: a modeless dialog with a read-only log and an OK
// button that stays disabled until the run is over.
class ProgressWindow {
 public:
  // Main thread, once, before anything logs.
  void Create();

  // printf-style; output beyond 1023 characters is cut.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends ready text at the end of the log, whatever the user has selected.
  // Any thread: the text is handed to the window's thread with kAppendMessage
  // and this returns once that thread has taken it.
  void Append(const char* text);
  void EnableOk(bool enable);
  HWND Handle() const { return window_; }

  // Sent to the window with the text as lParam, once for each Append.
  static constexpr UINT kAppendMessage = WM_APP + 2;

 private:
  friend INT_PTR CALLBACK ProgressDialogProc(HWND, UINT, WPARAM, LPARAM);
  friend LRESULT CALLBACK LogControlProc(HWND, UINT, WPARAM, LPARAM);

  // Window thread only. Puts the text taken since the last time into the
  // log control in one piece and shows it.
  void Flush();

  HWND window_ = nullptr;
  // A close request made while the run goes on, carried out when OK is enabled.
  // Touched by the main thread only, inside the dialog procedure.
  bool closePending_ = false;
  // Text taken but not yet in the log control, and whether the timer that
  // brings it there is running. Window thread only.
  std::string pending_;
  bool flushScheduled_ = false;
  // What the last insertion into the control took, which sets the next interval.
  DWORD lastFlushMs_ = 0;
  WNDPROC logControlProc_ = nullptr;
};

extern ProgressWindow g_progressWindow;

extern const int UpdaterVersion;

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK LogControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
