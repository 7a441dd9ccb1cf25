#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Handle.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {

using ::NativePath;

// What a message box of the updater showed when it was found.
struct MessageBoxRecord {
  std::string caption;
  std::string text;
  bool hasIcon = false;
};

// Drives one run of TarnUpdater.exe the way a player would: start it, watch
// the progress window, answer its message boxes, press OK. Failures of the
// harness itself (a window that never shows, a process that never ends) are
// thrown as std::runtime_error, which gtest reports as a failed test.
class Player {
 public:
  static constexpr const char* kTitle = "Tarn Updater v1.024";
  static constexpr int kOkId = IDOK;
  static constexpr int kLogId = 1002;
  static constexpr int kStatusId = 1003;
  static constexpr int kProgressId = 1004;
  static constexpr int kMessageTextId = 0xFFFF;

  explicit Player(std::string updaterExe);
  // Ends a process the test left running, so that one failing test does not
  // leave a window behind for the next.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts the updater with workingDir as its current folder, and
  // `arguments` after its name on the command line. Paths and texts of the
  // harness are UTF-8, whatever the system's code page.
  void Start(const std::string& workingDir, const std::string& arguments = "");
  // Starts another copy of the updater, at `exe`.
  void StartCopy(const std::string& exe, const std::string& workingDir,
                 const std::string& arguments = "");
  // Waits for the progress window (class "#32770" with the log control) of
  // this process to show; throws if it does not appear.
  HWND WaitForWindow(DWORD timeoutMs = 15000);

  HWND Window() const { return window_; }
  // The progress window of a process, shown or not, or NULL.
  static HWND FindProgressWindow(DWORD processId);
  DWORD ProcessId() const { return processId_; }
  HANDLE Process() const { return process_.Get(); }

  std::string Title() const;
  bool OkEnabled() const;
  bool HasSystemMenu() const;
  std::string Log() const;
  // The progress bar's position, its range's top and its state (PBST_*),
  // read across processes; -1 when the window does not answer.
  int ProgressPosition() const;
  int ProgressMaximum() const;
  int ProgressState() const;
  // The status line above the bar.
  std::string Status() const;

  // A message box of the updater that is open now, or NULL.
  HWND FindMessageBox() const;
  static MessageBoxRecord ReadMessageBox(HWND box);
  static void DismissMessageBox(HWND box);

  // Polls until the log contains `text`; returns false on timeout.
  bool WaitForLog(const std::string& text, DWORD timeoutMs = 15000) const;
  // Polls until a message box is open and returns it (NULL on timeout).
  HWND WaitForMessageBox(DWORD timeoutMs = 15000) const;

  // Plays the run to its end: every message box is recorded and dismissed
  // with OK; returns once OK is enabled and no box is open. Throws on timeout
  // or when the process ends first.
  void RunToEnd(DWORD timeoutMs = 30000);
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return boxes_; }

  // Clicks the OK button as a player would.
  void PressOk();
  // Asks the window to close, as the window manager would (WM_CLOSE).
  void RequestClose();

  // Waits for the process to end; false on timeout.
  bool WaitForExit(DWORD timeoutMs = 15000);
  bool Running() const;
  DWORD ExitCode() const;

  // Processor time (user + kernel) the process has used, summed over its
  // threads: GetProcessTimes on another process reads 0 under Wine.
  uint64_t CpuTime100ns() const;

  // The peak working set of the process so far, in bytes; 0 once it has ended.
  uint64_t PeakMemory() const;

  // Saves the window as it shows on screen into a 24-bit BMP file.
  void Screenshot(const std::string& bmpPath) const;

 private:
  void Adopt(const PROCESS_INFORMATION& pi);

  std::string updaterExe_;
  Handle process_;
  Handle thread_;
  DWORD processId_ = 0;
  HWND window_ = nullptr;
  std::vector<MessageBoxRecord> boxes_;
};

// Reads a window's text across processes (WM_GETTEXT is marshalled for us),
// without hanging on a window whose thread is stuck; in UTF-8.
std::string WindowText(HWND hwnd);
std::string ClassName(HWND hwnd);

// Processor time (user + kernel) of a process, summed over its live threads.
uint64_t ProcessCpuTime100ns(DWORD processId);

}  // namespace tarn_e2e
