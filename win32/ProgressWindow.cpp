#include "win32/ProgressWindow.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>

#include "platform/Version.h"
#include "resources/resource.h"
#include "win32/LogFile.h"
#include "win32/SystemLibrary.h"

namespace {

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
// and a window's thread busy with it answers the player late and takes a core
// from the update. The interval stretches to keep that thread busy at most a
// tenth of the time, up to a bound a person watching would not call late.
constexpr DWORD kFlushCostShare = 10;
constexpr DWORD kLongestFlushDelayMs = 400;
constexpr UINT_PTR kFlushTimer = 1;

// Sent by the worker while a box waits for the player (wParam TRUE), and
// once it is closed; posted by it when the progress or status has changed.
constexpr UINT kBoxMessage = WM_APP + 3;
constexpr UINT kProgressMessage = WM_APP + 4;
static_assert(ProgressWindow::kAppendMessage != kBoxMessage, "one message per purpose");
// The window shows progress at most this often: a few dozen times a second
// looks smooth, and the worker, which only posts, never waits for it.
constexpr DWORD kProgressIntervalMs = 40;
constexpr UINT_PTR kProgressTimer = 2;

#ifndef PBM_SETSTATE
#define PBM_SETSTATE (WM_USER + 16)
#define PBST_ERROR 0x0002
#endif
// The error state's colour where the bar is drawn without visual styles,
// which ignore PBM_SETSTATE.
constexpr COLORREF kErrorBarColour = RGB(0xC4, 0x2B, 0x1C);

// comctl32 version 6, which the manifest asks for, its progress bar class
// registered. Named, not given by its path, so that the manifest's choice of
// version applies (a path to the system folder's copy is version 5); what the
// manifest does not name is looked for in the system folder alone.
HMODULE LoadCommonControls() {
  HMODULE module = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) module = LoadSystemLibrary(L"comctl32.dll");
  using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init = module != nullptr ? reinterpret_cast<InitFunction>(reinterpret_cast<void*>(
                                            GetProcAddress(module, "InitCommonControlsEx")))
                                      : nullptr;
  if (init != nullptr) {
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
    init(&classes);
  }
  return module;
}

// An elevated window gets the shell's "TaskbarButtonCreated" only when it
// lets it through (Windows 7 and later).
void AllowFromShell(HWND window, UINT message) {
  using FilterFunction = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  const auto filter = reinterpret_cast<FilterFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "ChangeWindowMessageFilterEx")));
  if (filter != nullptr) filter(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
}

ProgressWindow* WindowOf(HWND dialog) {
  return reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Text from core is UTF-8; the window shows it in UTF-16. A malformed
// sequence shows as U+FFFD (the system's converter does so without
// MB_ERR_INVALID_CHARS), never dropped without a trace.
std::wstring Shown(const char* text, size_t size) {
  if (size == 0) return std::wstring();
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, int(size), nullptr, 0);
  std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text, int(size), &wide[0], units);
  return wide;
}
std::wstring Shown(const std::string& text) { return Shown(text.data(), text.size()); }
std::wstring Shown(const char* text) {
  return text != nullptr ? Shown(text, std::strlen(text)) : std::wstring();
}

}  // namespace

void ProgressWindow::Create() {
  closePending_ = false;
  pending_.clear();
  {
    Held held(queueLock_);
    queued_.clear();
    queuePosted_ = false;
  }
  flushScheduled_ = false;
  lastFlushMs_ = 0;
  {
    Held held(progressLock_);
    progressDone_ = progressTotal_ = 0;
    status_.clear();
    failed_ = progressPosted_ = false;
  }
  shownPosition_ = -1;
  shownStatus_.clear();
  shownFailed_ = progressTimer_ = false;
  lastProgressMs_ = 0;
  // Before the dialog, whose template holds a progress bar.
  if (comctl32_.Get() == nullptr) comctl32_.Reset(LoadCommonControls());
  // The wide dialog: its log control then holds any character, not only the
  // code page's.
  window_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr,
                               DialogProc, reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) return;

  SetWindowTextW(window_, Shown("Tarn Updater v" + TarnVersionText()).c_str());
  EnableWindow(GetDlgItem(window_, IDOK), FALSE);
  HWND log = GetDlgItem(window_, IDC_LOG);
  // The default limit of 30,000 characters would silently drop the end of a
  // long run, "Done!" and the failures alike.
  SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
  // Whoever reads the log's text gets all that was logged, gathered or not.
  logControlProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(log, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LogControlProc)));
  SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETRANGE32, 0, kBarRange);
  taskbarCreatedMessage_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
  if (taskbarCreatedMessage_ != 0) AllowFromShell(window_, taskbarCreatedMessage_);
  taskbar_.Connect(window_);
  ShowWindow(window_, SW_SHOWNORMAL);
}

void ProgressWindow::Progress(uint64_t done, uint64_t total) {
  {
    Held held(progressLock_);
    progressDone_ = done;
    progressTotal_ = total;
  }
  NoteProgress();
}

void ProgressWindow::Status(const std::string& text, const std::string& /*english*/) {
  {
    Held held(progressLock_);
    status_ = text;
  }
  NoteProgress();
}

void ProgressWindow::RunFailed() {
  {
    Held held(progressLock_);
    failed_ = true;
  }
  NoteProgress();
}

void ProgressWindow::NoteProgress() {
  if (window_ == nullptr) return;
  {
    Held held(progressLock_);
    if (progressPosted_) return;
    progressPosted_ = true;
  }
  if (!PostMessageW(window_, kProgressMessage, 0, 0)) {
    Held held(progressLock_);
    progressPosted_ = false;
  }
}

void ProgressWindow::ShowProgress() {
  if (progressTimer_) {
    KillTimer(window_, kProgressTimer);
    progressTimer_ = false;
  }
  uint64_t done, total;
  std::string status;
  bool failed;
  {
    Held held(progressLock_);
    done = progressDone_;
    total = progressTotal_;
    status = status_;
    failed = failed_;
    progressPosted_ = false;
  }
  lastProgressMs_ = GetTickCount();
  const int position =
      total == 0 ? 0
                 : static_cast<int>(static_cast<long double>(done < total ? done : total) *
                                    kBarRange / total);
  if (position != shownPosition_) {
    if (shownPosition_ < 0 && !failed) taskbar_.SetState(TBPF_NORMAL);
    shownPosition_ = position;
    SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETPOS, position, 0);
    taskbar_.SetValue(static_cast<ULONGLONG>(position), kBarRange);
  }
  if (status != shownStatus_) {
    shownStatus_ = status;
    SetDlgItemTextW(window_, IDC_STATUS, Shown(status).c_str());
  }
  if (failed && !shownFailed_) {
    shownFailed_ = true;
    SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETSTATE, PBST_ERROR, 0);
    SendDlgItemMessageW(window_, IDC_PROGRESS, PBM_SETBARCOLOR, 0, kErrorBarColour);
    taskbar_.SetState(TBPF_ERROR);
  }
}

void ProgressWindow::BoxWaiting(bool waiting) {
  if (window_ != nullptr) SendMessageW(window_, kBoxMessage, waiting ? TRUE : FALSE, 0);
}

void ProgressWindow::Append(const char* text) {
  // On the disk before the window has it, and long before the window shows
  // it: a crash in the step this line announces leaves the line in the file.
  if (logFile_ != nullptr) logFile_->Write(text);
  if (window_ == nullptr || text == nullptr) return;
  // Posted, and once for all the lines that gather before the window's
  // thread gets to them: a message sent across threads costs the worker a
  // round trip under Wine, and a wait whenever the window is busy putting
  // text into its control. The log file already has the line.
  bool post = false;
  {
    Held held(queueLock_);
    queued_ += text;
    post = !queuePosted_;
    queuePosted_ = true;
  }
  // A full message queue leaves the lines queued: the next line posts again,
  // and the end of the run takes them all.
  if (post && !PostMessageW(window_, kAppendMessage, 0, 0)) {
    Held held(queueLock_);
    queuePosted_ = false;
  }
}

void ProgressWindow::TakeQueued() {
  Held held(queueLock_);
  pending_ += queued_;
  queued_.clear();
  queuePosted_ = false;
}

void ProgressWindow::Box(const std::string& text, const char* caption, BoxIcon icon) {
  BoxWaiting(true);
  MessageBoxW(window_, Shown(text).c_str(), Shown(caption).c_str(),
              MB_OK | (icon == BoxIcon::Error ? MB_ICONERROR : MB_ICONWARNING));
  BoxWaiting(false);
}

void ProgressWindow::RequestClose() {
  if (window_ != nullptr) SendMessageW(window_, WM_CLOSE, 0, 0);
}

std::string ProgressWindow::LogFilePath() {
  return logFile_ != nullptr ? logFile_->ShownPath() : std::string();
}

void ProgressWindow::Flush() {
  if (flushScheduled_) {
    KillTimer(window_, kFlushTimer);
    flushScheduled_ = false;
  }
  TakeQueued();
  if (pending_.empty()) return;
  HWND log = GetDlgItem(window_, IDC_LOG);
  if (log == nullptr) return;
  const std::wstring text = Shown(pending_);
  pending_.clear();
  const DWORD start = GetTickCount();
  // Select all, then collapse the selection at its end: the caret goes last
  // without asking for the length, which the control counts afresh each time.
  SendMessageW(log, EM_SETSEL, 0, -1);
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // Painted now rather than whenever the thread next idles: a line logged
  // right before a long step, or the last one of the run, is on the screen at once.
  UpdateWindow(log);
  lastFlushMs_ = GetTickCount() - start;
}

void ProgressWindow::EnableOk(bool enable) {
  if (window_ == nullptr) return;
  SendMessageW(window_, kEnableOkMessage, enable ? TRUE : FALSE, 0);
}

LRESULT CALLBACK ProgressWindow::LogControlProc(HWND control, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  ProgressWindow* self = WindowOf(GetParent(control));
  if (message == WM_GETTEXT || message == WM_GETTEXTLENGTH) self->Flush();
  return CallWindowProcW(self->logControlProc_, control, message, wParam, lParam);
}

INT_PTR CALLBACK ProgressWindow::DialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<ProgressWindow*>(lParam)->window_ = window;
    // Focus stays where the dialog manager leaves it.
    return FALSE;
  }
  ProgressWindow* self = WindowOf(window);
  return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR ProgressWindow::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == taskbarCreatedMessage_ && message != 0) {
    // The shell (re)made the button: it starts blank.
    taskbar_.Connect(window_);
    if (shownPosition_ >= 0) {
      taskbar_.SetState(shownFailed_ ? TBPF_ERROR : TBPF_NORMAL);
      taskbar_.SetValue(static_cast<ULONGLONG>(shownPosition_), kBarRange);
    }
    return TRUE;
  }
  switch (message) {
    case WM_COMMAND:
      if (wParam == IDOK || wParam == IDCANCEL) SendMessageW(window_, WM_CLOSE, 0, 0);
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
      TakeQueued();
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
      if (wParam == kProgressTimer) {
        ShowProgress();
        return TRUE;
      }
      if (wParam != kFlushTimer) return FALSE;
      Flush();
      return TRUE;

    case kProgressMessage: {
      const DWORD since = GetTickCount() - lastProgressMs_;
      if (since >= kProgressIntervalMs) {
        ShowProgress();
      } else if (!progressTimer_) {
        progressTimer_ = true;
        SetTimer(window_, kProgressTimer, kProgressIntervalMs - since, nullptr);
      }
      return TRUE;
    }

    case kBoxMessage:
      // What led to the box is on the screen behind it.
      if (wParam) Flush();
      taskbar_.SetState(wParam         ? TBPF_PAUSED
                        : shownFailed_ ? TBPF_ERROR
                                       : TBPF_NORMAL);
      return TRUE;

    case kEnableOkMessage:
      // The run is over: its last lines are in the log, and the bar and the
      // status where the run left them, before OK can close it.
      Flush();
      ShowProgress();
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
