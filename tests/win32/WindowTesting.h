#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Helpers for test programs that run the updater's Windows side in-process;
// files and the registry go through the end-to-end harness's helpers.

// The text of the progress window's log control, in UTF-8.
std::string LogText(HWND window);

// Serves the thread's messages until WM_QUIT; gives up after the time-out.
// Returns false when it gave up.
bool RunMessageLoopFor(DWORD timeoutMs);

// A fresh folder under the temporary folder, removed with what lies in it
// when the test that made it ends.
std::string MakeTempFolder(const std::string& name);
