/*
 * Starts the updater as a child process and works its windows from outside, by finding them on the
 * desktop and sending them messages. StartCopy launches the process and hands its handles to
 * Adopt, which clears what was known of an earlier run; WaitForWindow then stores the progress
 * window that the title, log, button and bar readers use. FindDialog is the shared search behind
 * both the progress window and message boxes, and the waits are polling loops over it or over the
 * log. RunToEnd joins these into a whole run, filling boxes_ as it answers each box. Reads go
 * through SendMessageTimeout, so a stuck updater yields an empty text or -1 instead of blocking
 * the test.
 */
#include "Player.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "tests/support/WideNames.h"

namespace tarn_e2e {

namespace {

constexpr DWORD kPollMs = 20;
constexpr UINT kSendTimeoutMs = 5000;

// Reads the calling thread's last error, so it has to be called directly after the API that
// failed, before another call replaces the code.
std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// Carried through EnumWindows as its LPARAM: the first three fields are the question, and found is
// the answer, staying null when no window matches.
struct FindContext {
  DWORD processId;
  HWND exclude;
  bool wantMessageBox;
  HWND found;
};

// Returning TRUE moves on to the next top-level window and FALSE ends the enumeration. EnumWindows
// itself then returns FALSE too, which is why callers look at found and not at its result.
BOOL CALLBACK FindDialog(HWND hwnd, LPARAM param) {
  auto* ctx = reinterpret_cast<FindContext*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != ctx->processId || hwnd == ctx->exclude) return TRUE;
  // Message boxes and the progress window are both of the system dialog class, so this only
  // narrows the search; the control ids below decide between them.
  if (ClassName(hwnd) != "#32770") return TRUE;
  // The progress window is told apart from a message box by its log control;
  // a message box carries its text in the static control 0xFFFF.
  const bool isBox = GetDlgItem(hwnd, Player::kMessageTextId) != nullptr;
  const bool isProgress = GetDlgItem(hwnd, Player::kLogId) != nullptr;
  if ((ctx->wantMessageBox && isBox) || (!ctx->wantMessageBox && isProgress)) {
    ctx->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::string WindowText(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &length))
    return std::string();
  // One character more than the length, because WM_GETTEXT counts the terminating null in the
  // buffer size it is given. The extra one also keeps &text[0] usable for an empty text. Text
  // added between the two messages is cut off here and turns up in a later read.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied))
    return std::string();
  // The count returned leaves out the null, so this drops it along with any room left unused if
  // the text shrank meanwhile.
  text.resize(copied);
  return Utf8Name(text);
}

std::string ClassName(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return Utf8Name(name);
}

Player::Player(std::string updaterExe) : updaterExe_(NativePath(updaterExe)) {}

Player::~Player() {
  if (Running()) {
    TerminateProcess(process_.Get(), 1);
    // TerminateProcess only begins the ending; the wait gives the process up to five seconds to be
    // gone before the next test starts.
    WaitForSingleObject(process_.Get(), 5000);
  }
}

void Player::Start(const std::string& workingDir, const std::string& arguments) {
  StartCopy(updaterExe_, workingDir, arguments);
}

void Player::StartCopy(const std::string& exe, const std::string& workingDir,
                       const std::string& arguments) {
  // The quotes keep a path with spaces as one argument. The string is a local, writable one
  // because CreateProcessW may modify its command line buffer.
  std::wstring commandLine = L"\"" + WideName(exe) + L"\"";
  if (!arguments.empty()) commandLine += L" " + WideName(arguments);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(WideName(exe).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      WideName(workingDir).c_str(), &si, &pi))
    throw Failure("could not start " + exe);
  Adopt(pi);
}

void Player::Adopt(const PROCESS_INFORMATION& pi) {
  process_.Reset(pi.hProcess);
  thread_.Reset(pi.hThread);
  processId_ = pi.dwProcessId;
  // A null window_ makes RunToEnd wait for the new process's window, and clearing boxes_ keeps a
  // previous run's boxes out of this one's results.
  window_ = nullptr;
  boxes_.clear();
}

HWND Player::FindProgressWindow(DWORD processId) {
  FindContext ctx{processId, nullptr, false, nullptr};
  EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

HWND Player::WaitForWindow(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    // The dialog exists hidden for a moment, OK still enabled and untitled,
    // before the program sets it up and shows it: the player sees it only then.
    HWND found = FindProgressWindow(processId_);
    if (found && IsWindowVisible(found)) {
      window_ = found;
      return window_;
    }
    if (!Running()) throw std::runtime_error("the updater ended before its window appeared");
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 0x20, that is 32 ms.
    if (GetTickCount() - start > timeoutMs)
      throw std::runtime_error("the updater's progress window did not appear");
    Sleep(kPollMs);
  }
}

std::string Player::Title() const { return WindowText(window_); }

bool Player::OkEnabled() const {
  HWND ok = GetDlgItem(window_, kOkId);
  return ok && IsWindowEnabled(ok);
}

bool Player::HasSystemMenu() const {
  return (GetWindowLongA(window_, GWL_STYLE) & WS_SYSMENU) != 0;
}

std::string Player::Log() const { return WindowText(GetDlgItem(window_, kLogId)); }

HWND Player::FindMessageBox() const {
  FindContext ctx{processId_, window_, true, nullptr};
  EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

MessageBoxRecord Player::ReadMessageBox(HWND box) {
  // The thread that shows a box may have gone without a message for seconds
  // before (the updater's worker pausing between retries), and counts as hung
  // until its box has handled one: reads that give up on a hung window would
  // come back empty. One message it must answer first clears that.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(box, WM_NULL, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &ignored);
  MessageBoxRecord record;
  record.caption = WindowText(box);
  record.text = WindowText(GetDlgItem(box, kMessageTextId));
  // The icon is a static control with SS_ICON; Windows gives it id 20, Wine
  // 1088. Looking at the style covers both.
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassName(child) == "Static" &&
        (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child))
      record.hasIcon = true;
  }
  return record;
}

// Posts the command a click on OK would send and returns at once, so the box may still be open
// afterwards; RunToEnd allows for that.
void Player::DismissMessageBox(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

bool Player::WaitForLog(const std::string& text, DWORD timeoutMs) const {
  const DWORD start = GetTickCount();
  for (;;) {
    // The log is looked at before the clock and the process, so text already present counts even
    // with a timeout of 0.
    if (Log().find(text) != std::string::npos) return true;
    if (GetTickCount() - start > timeoutMs || !Running()) return false;
    Sleep(kPollMs);
  }
}

HWND Player::WaitForMessageBox(DWORD timeoutMs) const {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND box = FindMessageBox()) return box;
    if (GetTickCount() - start > timeoutMs || !Running()) return nullptr;
    Sleep(kPollMs);
  }
}

// The timeout covers the whole run, boxes included, but not the wait for the window, which has its
// own.
void Player::RunToEnd(DWORD timeoutMs) {
  if (!window_) WaitForWindow();
  const DWORD start = GetTickCount();
  HWND lastBox = nullptr;
  for (;;) {
    HWND box = FindMessageBox();
    if (box) {
      // A box stays listed for a moment after it was answered; record it once.
      if (box != lastBox) {
        boxes_.push_back(ReadMessageBox(box));
        lastBox = box;
      }
      // Repeated on each poll while the box is still found, although it is recorded once. OK on
      // the progress window is consulted only when no box is open.
      DismissMessageBox(box);
    } else if (OkEnabled()) {
      return;
    }
    if (!Running()) throw std::runtime_error("the updater ended before its run finished");
    if (GetTickCount() - start > timeoutMs)
      throw std::runtime_error("the run did not end: OK stayed disabled. Log so far:\n" + Log());
    Sleep(kPollMs);
  }
}

void Player::PressOk() {
  HWND ok = GetDlgItem(window_, kOkId);
  if (!ok) throw std::runtime_error("the progress window has no OK button");
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
}

void Player::RequestClose() { PostMessageA(window_, WM_CLOSE, 0, 0); }

bool Player::WaitForExit(DWORD timeoutMs) {
  return WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// A wait of zero only probes: WAIT_TIMEOUT means the process has not ended. Before the first start
// there is no handle, and the answer is false.
bool Player::Running() const {
  return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

// Call it after WaitForExit has returned true: for a process still running, Windows reports
// STILL_ACTIVE (259) here without an error.
DWORD Player::ExitCode() const {
  DWORD code = 0;
  if (!GetExitCodeProcess(process_.Get(), &code)) throw Failure("no exit code");
  return code;
}

uint64_t Player::CpuTime100ns() const { return ProcessCpuTime100ns(processId_); }

uint64_t Player::PeakMemory() const {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process_.Get(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

uint64_t ProcessCpuTime100ns(DWORD processId) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) throw Failure("no thread snapshot");
  uint64_t total = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    // A thread snapshot covers the whole system whatever process id is passed, so the owner has to
    // be filtered here.
    if (entry.th32OwnerProcessID != processId) continue;
    Handle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
    FILETIME created, exited, kernel, user;
    // A thread may end between the snapshot and this call; it is skipped, so the total can be
    // lower than in an earlier reading.
    if (!thread || !GetThreadTimes(thread.Get(), &created, &exited, &kernel, &user)) continue;
    auto ticks = [](const FILETIME& t) {
      return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    total += ticks(kernel) + ticks(user);
  }
  return total;
}

void Player::Screenshot(const std::string& bmpPath) const {
  RECT rect;
  if (!GetWindowRect(window_, &rect)) throw Failure("no window rectangle");
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;

  // Copied from the screen rather than printed by the window: WM_PRINT cannot
  // carry a DC into another process.
  WindowDc screen(nullptr);
  MemoryDc memory(screen.Get());
  GdiObject bitmap(CreateCompatibleBitmap(screen.Get(), width, height));
  if (!memory.Get() || !bitmap.Get()) throw Failure("no bitmap for the screenshot");
  HGDIOBJ old = SelectObject(memory.Get(), bitmap.Get());
  const BOOL copied =
      BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), rect.left, rect.top, SRCCOPY);
  // GetDIBits below requires that the bitmap is not selected into a device context, so the old one
  // goes back first, also when the copy failed.
  SelectObject(memory.Get(), old);
  if (!copied) throw Failure("could not copy the window from the screen");

  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files store it
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows of a BMP are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) &
  // ~3 gives 16.
  const DWORD stride = ((width * 3) + 3) & ~3u;
  info.biSizeImage = stride * height;
  std::vector<unsigned char> pixels(info.biSizeImage);
  // The bare header can stand in for a BITMAPINFO because 24-bit BI_RGB has no colour table to be
  // written after it.
  if (!GetDIBits(memory.Get(), static_cast<HBITMAP>(bitmap.Get()), 0, height, pixels.data(),
                 reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS))
    throw Failure("could not read the screenshot's pixels");

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly, at 14 + 40 = 54. A 5 by 2 image has 2 rows of 16
  // bytes, so bfSize is 86.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;

  FILE* out = _wfopen(LongName(bmpPath).c_str(), L"wb");
  if (!out) throw std::runtime_error("could not write " + bmpPath);
  const bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                  std::fwrite(&info, sizeof info, 1, out) == 1 &&
                  std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
  // fclose comes first in the condition so that the file is closed even after a failed write; its
  // own failure counts because buffered data may only be written then.
  if (std::fclose(out) != 0 || !ok) throw std::runtime_error("could not write " + bmpPath);
}

}  // namespace tarn_e2e

namespace tarn_e2e {
namespace {

// Suits messages whose parameters and answer are plain numbers, since pointers in WM_USER messages
// are not carried between processes. A missing bar fails the send and also gives -1.
int AskBar(HWND window, UINT message, WPARAM wParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(GetDlgItem(window, Player::kProgressId), message, wParam, 0,
                           SMTO_ABORTIFHUNG, 2000, &result))
    return -1;
  return static_cast<int>(result);
}

}  // namespace

int Player::ProgressPosition() const { return AskBar(window_, WM_USER + 8 /* PBM_GETPOS */, 0); }
int Player::ProgressMaximum() const {
  // FALSE asks for the upper limit of the range; TRUE would return the lower one.
  return AskBar(window_, WM_USER + 7 /* PBM_GETRANGE */, FALSE);
}
int Player::ProgressState() const { return AskBar(window_, WM_USER + 17 /* PBM_GETSTATE */, 0); }
std::string Player::Status() const { return WindowText(GetDlgItem(window_, kStatusId)); }

}  // namespace tarn_e2e
