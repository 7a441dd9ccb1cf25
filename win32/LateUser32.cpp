#include "win32/LateUser32.h"

#include <windows.h>

#include "win32/SystemLibrary.h"

// Every user32 function the program calls, with the size of its arguments
// (the wide forms only: every text and name the program hands the system is
// UTF-16): the windows headers declare them dllimport, so a call reads the
// pointer named __imp__<name>@<bytes>, which is defined here instead of by
// the import library. One that is missing from this list is taken from the import
// library again and brings the import back (the end-to-end test of the DLL
// search reads the program's imports and says so).
#define TARN_USER32_FUNCTIONS(X) \
  X(CallWindowProcW, 20)         \
  X(CreateDialogParamW, 20)      \
  X(DestroyWindow, 4)            \
  X(DispatchMessageW, 4)         \
  X(EnableWindow, 8)             \
  X(FindWindowW, 8)              \
  X(GetDlgItem, 8)               \
  X(GetMessageW, 16)             \
  X(GetParent, 4)                \
  X(GetWindowLongW, 8)           \
  X(IsWindowEnabled, 4)          \
  X(KillTimer, 8)                \
  X(MessageBoxW, 16)             \
  X(MsgWaitForMultipleObjects, 20) \
  X(PeekMessageW, 20)            \
  X(PostMessageW, 16)            \
  X(PostQuitMessage, 4)          \
  X(RegisterWindowMessageW, 4)   \
  X(SendDlgItemMessageW, 20)     \
  X(SendMessageW, 16)            \
  X(SendMessageTimeoutW, 28)     \
  X(SetDlgItemTextW, 12)         \
  X(SetTimer, 16)                \
  X(SetWindowLongW, 12)          \
  X(SetWindowTextW, 8)           \
  X(ShowWindow, 8)               \
  X(TranslateMessage, 4)         \
  X(UpdateWindow, 4)

#define TARN_USER32_SLOT(name, bytes) \
  extern "C" FARPROC lateUser32_##name asm("__imp__" #name "@" #bytes); \
  FARPROC lateUser32_##name = nullptr;
TARN_USER32_FUNCTIONS(TARN_USER32_SLOT)

bool BindUser32() {
  const HMODULE user32 = LoadSystemLibrary(L"user32.dll");
  if (user32 == nullptr) return false;
#define TARN_USER32_BIND(name, bytes)                                \
  lateUser32_##name = GetProcAddress(user32, #name);                 \
  if (lateUser32_##name == nullptr) return false;
  TARN_USER32_FUNCTIONS(TARN_USER32_BIND)
  return true;
}
