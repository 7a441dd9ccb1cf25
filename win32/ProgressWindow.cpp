#include "win32/ProgressWindow.h"

#include <cstdio>

#include "resources/resource.h"
#include "win32/LogFile.h"

namespace {

constexpr int kUpdaterVersion = 0x1024;

// Sent by the worker so that enabling OK, and carrying out a close request
// that waited for it, happen on the thread that owns the window.
constexpr UINT kEnableOkMessage = WM_APP + 1;
static_assert(ProgressWindow::kAppendMessage != kEnableOkMessage, "one message per purpose");

// How long taken text may wait before it reaches the log control. Putting
// text into the control costs several milliseconds however short the text is
// (the control lays out, scrolls and updates its scroll bars each time), far
// more than most actions take; gathered over this long, a fast run costs that
// once per interval instead of once per line, and a person watching still
// sees each line at once.
constexpr DWORD kFlushDelayMs = 40;
// The cost of one insertion also grows with the lines already in the control,
// and the worker waits for the window meanwhile. The interval stretches to
// keep the window's thread busy at most a tenth of the time, up to a bound a
// person watching would not call late.
constexpr DWORD kFlushCostShare = 10;
constexpr DWORD kLongestFlushDelayMs = 400;
constexpr UINT_PTR kFlushTimer = 1;

ProgressWindow* WindowOf(HWND dialog) {
  return reinterpret_cast<ProgressWindow*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

}  // namespace

void ProgressWindow::Create() {
  closePending_ = false;
  pending_.clear();
  flushScheduled_ = false;
  lastFlushMs_ = 0;
  window_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                               DialogProc, reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) return;

  char title[128] = {};
  snprintf(title, sizeof title, "Tarn Updater v%x.%.3x", kUpdaterVersion >> 12,
           kUpdaterVersion & 0xFFF);
  SetWindowTextA(window_, title);
  EnableWindow(GetDlgItem(window_, IDOK), FALSE);
  HWND log = GetDlgItem(window_, IDC_LOG);
  // The default limit of 30,000 characters would silently drop the end of a
  // long run, "Done!" and the failures alike.
  SendMessageA(log, EM_SETLIMITTEXT, 0, 0);
  // Whoever reads the log's text gets all that was logged, gathered or not.
  logControlProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(log, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LogControlProc)));
  ShowWindow(window_, SW_SHOWNORMAL);
}

void ProgressWindow::Append(const char* text) {
  // On the disk before the window has it, and long before the window shows
  // it: a crash in the step this line announces leaves the line in the file.
  if (logFile_ != nullptr) logFile_->Write(text);
  if (window_ == nullptr) return;
  // Sent, not posted: the caller waits until the window's thread has the
  // text, so a step that follows a line never runs before the line is taken.
  SendMessageA(window_, kAppendMessage, 0, reinterpret_cast<LPARAM>(text));
}

void ProgressWindow::Box(const std::string& text, const char* caption, BoxIcon icon) {
  MessageBoxA(window_, text.c_str(), caption,
              MB_OK | (icon == BoxIcon::Error ? MB_ICONERROR : MB_ICONWARNING));
}

void ProgressWindow::WideBox(const WideText& text) {
  MessageBoxW(window_, text.Wide(), L"", MB_OK | MB_ICONERROR);
}

void ProgressWindow::RequestClose() {
  if (window_ != nullptr) SendMessageA(window_, WM_CLOSE, 0, 0);
}

std::string ProgressWindow::LogFilePath() {
  return logFile_ != nullptr ? logFile_->ShownPath() : std::string();
}

void ProgressWindow::Flush() {
  if (flushScheduled_) {
    KillTimer(window_, kFlushTimer);
    flushScheduled_ = false;
  }
  if (pending_.empty()) return;
  HWND log = GetDlgItem(window_, IDC_LOG);
  if (log == nullptr) return;
  const std::string text = std::move(pending_);
  pending_.clear();
  const DWORD start = GetTickCount();
  // Select all, then collapse the selection at its end: the caret goes last
  // without asking for the length, which the control counts afresh each time.
  SendMessageA(log, EM_SETSEL, 0, -1);
  SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // Painted now rather than whenever the thread next idles: a line logged
  // right before a long step, or the last one of the run, is on the screen at once.
  UpdateWindow(log);
  lastFlushMs_ = GetTickCount() - start;
}

void ProgressWindow::EnableOk(bool enable) {
  if (window_ == nullptr) return;
  SendMessageA(window_, kEnableOkMessage, enable ? TRUE : FALSE, 0);
}

LRESULT CALLBACK ProgressWindow::LogControlProc(HWND control, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  ProgressWindow* self = WindowOf(GetParent(control));
  if (message == WM_GETTEXT || message == WM_GETTEXTLENGTH) self->Flush();
  return CallWindowProcA(self->logControlProc_, control, message, wParam, lParam);
}

INT_PTR CALLBACK ProgressWindow::DialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    reinterpret_cast<ProgressWindow*>(lParam)->window_ = window;
    // Focus stays where the dialog manager leaves it.
    return FALSE;
  }
  ProgressWindow* self = WindowOf(window);
  return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR ProgressWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (wParam == IDOK || wParam == IDCANCEL) SendMessageA(window_, WM_CLOSE, 0, 0);
      return FALSE;

    case WM_CLOSE:
      if (IsWindowEnabled(GetDlgItem(window_, IDOK))) {
        DestroyWindow(window_);
      } else {
        // Remembered rather than re-posted, so that the main thread sleeps
        // until the run ends instead of cycling the request through its queue.
        closePending_ = true;
      }
      // Handled: the default processing would post a Cancel command.
      return TRUE;

    case kAppendMessage:
      if (lParam != 0) pending_ += reinterpret_cast<const char*>(lParam);
      if (!flushScheduled_) {
        flushScheduled_ = true;
        const DWORD delay = lastFlushMs_ * kFlushCostShare;
        SetTimer(window_, kFlushTimer,
                 delay < kFlushDelayMs          ? kFlushDelayMs
                 : delay > kLongestFlushDelayMs ? kLongestFlushDelayMs
                                                : delay,
                 nullptr);
      }
      return TRUE;

    case WM_TIMER:
      if (wParam != kFlushTimer) return FALSE;
      Flush();
      return TRUE;

    case kEnableOkMessage:
      // The run is over: its last lines are in the log before OK can close it.
      Flush();
      EnableWindow(GetDlgItem(window_, IDOK), wParam ? TRUE : FALSE);
      if (wParam && closePending_) DestroyWindow(window_);
      return TRUE;

    case WM_DESTROY:
      PostQuitMessage(0);
      return FALSE;

    default:
      return FALSE;
  }
}
