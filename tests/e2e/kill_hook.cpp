// A WH_CALLWNDPROC hook that the kill-and-rerun tool sets on the updater's
// main thread. The updater's worker hands each log line to the progress
// window, which the main thread owns, with ProgressWindow::kAppendMessage
// sent to it, so the worker is held inside that send while the hook runs:
// ending the process here stops the update exactly between the step the line
// reports and the next one, a moment far too brief to hit by polling from
// outside (for instance between deleting the old target and renaming the new
// file into its place). The window puts the lines it took into its log
// control later, several at a time, so the control's own messages would come
// too late.
//
// The trigger comes from the environment the tool gave the updater process;
// without it the hook does nothing. The updater itself knows nothing of this.
#include <windows.h>

#include <cstring>

#include "win32/ProgressWindow.h"
#include "kill_hook.h"

namespace {

// Only the hooked thread runs the hook, so plain statics suffice.
bool g_loaded = false;
char g_trigger[1024];

const char* Trigger() {
  if (!g_loaded) {
    g_loaded = true;
    const DWORD length =
        GetEnvironmentVariableA(kill_hook::kTriggerVariable, g_trigger, sizeof g_trigger);
    if (length == 0 || length >= sizeof g_trigger) g_trigger[0] = '\0';
  }
  return g_trigger;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK KillHookProc(int code, WPARAM wParam,
                                                               LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (call->message == ProgressWindow::kAppendMessage && call->lParam != 0) {
      // A private message: its lParam is the updater's own text pointer.
      const char* trigger = Trigger();
      if (trigger[0] != '\0' && std::strstr(reinterpret_cast<const char*>(call->lParam), trigger))
        TerminateProcess(GetCurrentProcess(), kill_hook::kExitCode);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
