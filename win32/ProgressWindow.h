#pragma once

#include <windows.h>

#include <string>

#include "core/Reporter.h"
#include "win32/Handles.h"
#include "win32/Taskbar.h"

class LogFile;

// The program's only window: a modeless dialog with a read-only log, a status
// line and a progress bar under it, and an OK button that stays disabled
// until the run is over. It is the run's reporter: what is logged goes to the
// log file first, then to the window. The taskbar button shows the bar too.
class ProgressWindow : public Reporter {
 public:
  // `logFile` may be null; it must outlive the window.
  explicit ProgressWindow(LogFile* logFile = nullptr) : logFile_(logFile) {}
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Main thread, once, before anything logs. Handle() is null when it failed.
  void Create();

  // Any thread, without waiting for the window: the text goes to the log
  // file, then joins the lines queued for the window, which one posted
  // kAppendMessage tells to take. Appended at the end of the log, whatever
  // the player has selected. Every text the window is given (log, status,
  // boxes) is UTF-8, shown in UTF-16 by the wide calls.
  void Append(const char* text) override;
  void Box(const std::string& text, const char* caption, BoxIcon icon) override;
  void RunOver() override { EnableOk(true); }
  void RequestClose() override;
  std::string LogFilePath() override;
  // Any thread, without waiting: the latest values are kept, and the window
  // shows them at most every kProgressIntervalMs (and at the run's end).
  void Progress(uint64_t done, uint64_t total) override;
  void Status(const std::string& text, const std::string& english) override;
  void RunFailed() override;

  void EnableOk(bool enable);
  HWND Handle() const { return window_; }

  // Posted to the window when lines are queued and none is on its way.
  static constexpr UINT kAppendMessage = WM_APP + 2;
  // The bar's range, whatever the run's size in bytes.
  static constexpr int kBarRange = 10000;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK LogControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // Window thread only. Puts the text taken since the last time, and what
  // is queued, into the log control in one piece and shows it.
  void Flush();
  // Window thread only: the queued lines become the window's own.
  void TakeQueued();
  // Window thread only: the latest progress, status and failure on screen.
  void ShowProgress();
  // Posts kProgressMessage unless one is on its way.
  void NoteProgress();
  void BoxWaiting(bool waiting);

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

  // Lines handed over by Append and not yet taken by the window's thread,
  // and whether a kAppendMessage is on its way to take them.
  CriticalSection queueLock_;
  std::string queued_;
  bool queuePosted_ = false;

  // Handed over from the worker: the latest values, and whether a message
  // to show them is on its way.
  CriticalSection progressLock_;
  uint64_t progressDone_ = 0;
  uint64_t progressTotal_ = 0;
  std::string status_;
  bool failed_ = false;
  bool progressPosted_ = false;
  // What the window shows. Window thread only.
  int shownPosition_ = -1;
  std::string shownStatus_;
  bool shownFailed_ = false;
  bool progressTimer_ = false;
  DWORD lastProgressMs_ = 0;
  UINT taskbarCreatedMessage_ = 0;
  UniqueModule comctl32_;
  Taskbar taskbar_;
};
