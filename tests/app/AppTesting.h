#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Helpers for test programs that run the updater's own code in-process.

std::string LogText();

// Serves the thread's messages until WM_QUIT; gives up after the time-out.
// Returns false when it gave up.
bool RunMessageLoopFor(DWORD timeoutMs);

// Message boxes and pauses go through the seam; these record them.
struct RecordedBox {
  std::string text;
  std::string caption;
  std::wstring wideText;
  std::wstring wideCaption;
  UINT type = 0;
  bool wide = false;
  // The log as it stood when the box came up.
  std::string log;
};

struct SeamRecorder {
  SeamRecorder();
  ~SeamRecorder();

  std::vector<RecordedBox> boxes;
  std::vector<DWORD> sleeps;
  bool isAdmin = true;
  // Called for each pause, with how many pauses came before it.
  std::function<void(size_t)> onSleep;
};

// A fresh folder under the temporary folder, removed with what lies in it
// when the test that made it ends.
std::string MakeTempFolder(const std::string& name);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// HKLM\SOFTWARE\Sandvale\Orlith, value InstallPath.
void SetInstallPathValue(const void* data, DWORD size, DWORD type = REG_SZ);
void SetInstallPath(const std::string& path);
void RemoveInstallPath();
