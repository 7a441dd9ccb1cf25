// A DLL that the kill-and-rerun tool sets into the updater as a WH_CALLWNDPROC
// hook on its main thread; the hook procedure itself does nothing but bring
// the DLL in. Once in, the DLL points the updater's WriteFile at a wrapper:
// when a text written to TarnUpdater.log contains the trigger, the process
// ends right after that write, on the thread that logged it. The update then
// stops exactly between the step the line reports and the next one, a moment
// far too brief to hit by polling from outside (for instance between
// deleting the old target and renaming the new file into its place), and the
// log file ends with that line. The window takes its lines later, several at
// a time, so its own messages would come too late.
//
// The trigger comes from the environment the tool gave the updater process;
// without it the DLL does nothing. The updater itself knows nothing of this.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "kill_hook.h"
#include "tests/support/ProcessImports.h"

namespace {

char g_trigger[1024];
size_t g_triggerLength = 0;
// The log file, open since before the DLL came in.
HANDLE g_log = nullptr;
decltype(&WriteFile) g_writeFile = nullptr;

BOOL WINAPI KillingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped) {
  const BOOL ok = g_writeFile(file, data, size, written, overlapped);
  if (file == g_log && ok) {
    const char* text = static_cast<const char*>(data);
    if (std::search(text, text + size, g_trigger, g_trigger + g_triggerLength) != text + size)
      TerminateProcess(GetCurrentProcess(), kill_hook::kExitCode);
  }
  return ok;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK KillHookProc(int code, WPARAM wParam,
                                                               LPARAM lParam) {
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const DWORD length =
      GetEnvironmentVariableA(kill_hook::kTriggerVariable, g_trigger, sizeof g_trigger);
  if (length == 0 || length >= sizeof g_trigger) return TRUE;
  g_triggerLength = length;
  g_log = process_imports::FindOpenFile(L"\\TarnUpdater.log");
  if (g_log == nullptr) return TRUE;
  // Kept to the end of the process whatever unloads hook modules: the
  // wrapper must stay where the import now points.
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&KillingWriteFile), &self);
  // Set before the import points at the wrapper: the worker may call it at once.
  g_writeFile = reinterpret_cast<decltype(&WriteFile)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
  if (void* original = process_imports::WrapImport("kernel32.dll", "WriteFile",
                                                   reinterpret_cast<void*>(&KillingWriteFile)))
    g_writeFile = reinterpret_cast<decltype(&WriteFile)>(original);
  return TRUE;
}
