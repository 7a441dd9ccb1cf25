#include <windows.h>

#include <cstring>

#include "app/Handles.h"
#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "app/Worker.h"
#include "loc/Localiser.h"

namespace {

constexpr DWORD kWorkerStopWaitMs = 4000;

// Machine-wide: two updaters would patch the same files through the same
// temporary names and undo each other's replacement.
constexpr char kRunMutexName[] = "Global\\TarnUpdater.Run";

// The script, the string table and the patch files lie beside the program,
// wherever it was started from.
void EnterProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (char* lastSeparator = strrchr(path, '\\')) *lastSeparator = '\0';
  SetCurrentDirectoryA(path);
}

void RunMessageLoop() {
  MSG message;
  GetMessageA(&message, nullptr, 0, 0);
  while (message.message != WM_QUIT) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
    GetMessageA(&message, nullptr, 0, 0);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  EnterProgramFolder();

  // Taken before anything is loaded or touched, and held until the process ends.
  SetLastError(ERROR_SUCCESS);
  UniqueHandle runMutex(CreateMutexA(nullptr, FALSE, kRunMutexName));
  if (!runMutex.Valid() || GetLastError() == ERROR_ALREADY_EXISTS) {
    g_platform.messageBoxA(nullptr,
                           "An update is already running. Let it finish, then start the updater "
                           "again if the game still needs updating.",
                           "Tarn Updater", MB_OK | MB_ICONWARNING);
    return 0;
  }

  g_progressWindow.Create();
  if (g_progressWindow.Handle() == nullptr) {
    g_platform.messageBoxA(nullptr, "The progress window could not be created.",
                           "Tarn Updater", MB_OK | MB_ICONERROR);
    return 0;
  }

  g_localiser.Load();
  g_updater.LoadScript();

  Worker worker;
  if (!worker.Start()) {
    g_platform.messageBoxA(g_progressWindow.Handle(), "The update could not be started.",
                           "Tarn Updater", MB_OK | MB_ICONERROR);
    DestroyWindow(g_progressWindow.Handle());
    g_updater.ReleaseScript();
    g_localiser.Release();
    return 0;
  }

  RunMessageLoop();

  worker.Stop(kWorkerStopWaitMs);
  g_localiser.Release();
  return 0;
}
