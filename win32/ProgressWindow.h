#pragma once

#include <windows.h>

#include <string>

#include "core/Reporter.h"

class LogFile;

// The program's only window: a modeless dialog with a read-only log and an OK
// button that stays disabled until the run is over. It is the run's
// reporter: what is logged goes to the log file first, then to the window.
class ProgressWindow : public Reporter {
 public:
  // `logFile` may be null; it must outlive the window.
  explicit ProgressWindow(LogFile* logFile = nullptr) : logFile_(logFile) {}
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Main thread, once, before anything logs. Handle() is null when it failed.
  void Create();

  // Any thread: the text is handed to the window's thread with kAppendMessage
  // and this returns once that thread has taken it. Appended at the end of
  // the log, whatever the player has selected.
  void Append(const char* text) override;
  void Box(const std::string& text, const char* caption, BoxIcon icon) override;
  void WideBox(const WideText& text) override;
  void RunOver() override { EnableOk(true); }
  void RequestClose() override;
  std::string LogFilePath() override;

  void EnableOk(bool enable);
  HWND Handle() const { return window_; }

  // Sent to the window with the text as lParam, once for each Append.
  static constexpr UINT kAppendMessage = WM_APP + 2;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK LogControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // Window thread only. Puts the text taken since the last time into the
  // log control in one piece and shows it.
  void Flush();

  LogFile* logFile_;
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
