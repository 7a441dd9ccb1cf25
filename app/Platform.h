#pragma once

#include <windows.h>

// The few platform calls that a test cannot make real: the administrator
// check, message boxes and sleeping. Test programs linked with the updater's
// code swap entries; the shipped program always uses the real calls.
struct PlatformSeam {
  BOOL(WINAPI* isUserAnAdmin)();
  int(WINAPI* messageBoxA)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
  int(WINAPI* messageBoxW)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
  void(WINAPI* sleep)(DWORD milliseconds);
};

extern PlatformSeam g_platform;
