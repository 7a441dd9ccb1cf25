#include "app/ProgressWindow.h"

#include <cstdarg>
#include <cstdio>

#include "resources/resource.h"

ProgressWindow g_progressWindow;

const int UpdaterVersion = 0x1024;

namespace {

// Sent by the worker so that enabling OK, and carrying out a close request
// that waited for it, happen on the thread that owns the window.
constexpr UINT kEnableOkMessage = WM_APP + 1;

}  // namespace

void ProgressWindow::Create() {
  closePending_ = false;
  window_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS),
                               nullptr, ProgressDialogProc, 0);
  if (window_ == nullptr) return;

  char title[128] = {};
  snprintf(title, sizeof title, "Tarn Updater v%x.%.3x", UpdaterVersion >> 12,
           UpdaterVersion & 0xFFF);
  SetWindowTextA(window_, title);
  EnableWindow(GetDlgItem(window_, IDOK), FALSE);
  // The default limit of 30,000 characters would silently drop the end of a
  // long run, "Done!" and the failures alike.
  SendDlgItemMessageA(window_, IDC_LOG, EM_SETLIMITTEXT, 0, 0);
  ShowWindow(window_, SW_SHOWNORMAL);
}

void ProgressWindow::Log(const char* format, ...) {
  char buffer[1024] = {};
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  buffer[sizeof buffer - 1] = '\0';
  Append(buffer);
}

void ProgressWindow::Append(const char* text) {
  HWND log = GetDlgItem(window_, IDC_LOG);
  if (log == nullptr) return;
  const int length = GetWindowTextLengthA(log);
  SendMessageA(log, EM_SETSEL, length, length);
  SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void ProgressWindow::EnableOk(bool enable) {
  if (window_ == nullptr) return;
  SendMessageA(window_, kEnableOkMessage, enable ? TRUE : FALSE, 0);
}

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_COMMAND:
      if (wParam == IDOK || wParam == IDCANCEL) SendMessageA(window, WM_CLOSE, 0, 0);
      return FALSE;

    case WM_CLOSE:
      if (IsWindowEnabled(GetDlgItem(window, IDOK))) {
        DestroyWindow(window);
      } else {
        // Remembered rather than re-posted, so that the main thread sleeps
        // until the run ends instead of cycling the request through its queue.
        g_progressWindow.closePending_ = true;
      }
      // Handled: the default processing would post a Cancel command.
      return TRUE;

    case kEnableOkMessage:
      EnableWindow(GetDlgItem(window, IDOK), wParam ? TRUE : FALSE);
      if (wParam && g_progressWindow.closePending_) DestroyWindow(window);
      return TRUE;

    case WM_DESTROY:
      PostQuitMessage(0);
      return FALSE;

    default:
      return FALSE;
  }
}
