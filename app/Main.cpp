#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "app/Handles.h"
#include "app/LogFile.h"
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
// wherever it was started from. Found through the wide calls: the narrow path
// turns a folder name outside the system code page into '?', and the
// program would then read another folder's script.
bool EnterProgramFolder(std::wstring& folder) {
  std::vector<wchar_t> path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return false;
  wchar_t* lastSeparator = wcsrchr(path.data(), L'\\');
  if (lastSeparator == nullptr) return false;
  *lastSeparator = L'\0';
  folder = path.data();
  return SetCurrentDirectoryW(path.data()) != 0;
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
  std::wstring programFolder;
  if (!EnterProgramFolder(programFolder)) {
    g_platform.messageBoxA(nullptr,
                           "The updater could not open the folder it was started from, so it "
                           "cannot find its update. The game has not been changed.",
                           "Tarn Updater", MB_OK | MB_ICONERROR);
    return 0;
  }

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

  // Only now: a second updater, turned away above, must leave the running
  // one's log alone.
  g_logFile.Open(programFolder);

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
