#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "core/ExitCodes.h"
#include "core/LaunchOptions.h"
#include "core/PatchEngine.h"
#include "core/Updater.h"
#include "platform/SystemPath.h"
#include "platform/Utf8.h"
#include "win32/Handles.h"
#include "win32/KeySlot.h"
#include "win32/LateUser32.h"
#include "win32/LogFile.h"
#include "win32/ProgressPipe.h"
#include "win32/ProgressWindow.h"
#include "win32/QuietReporter.h"
#include "win32/SystemLibrary.h"
#include "win32/Win32FileSystem.h"
#include "win32/Win32Machine.h"
#include "win32/Worker.h"

namespace {

constexpr DWORD kWorkerStopWaitMs = 4000;

// Machine-wide: two updaters would patch the same files through the same
// temporary names and undo each other's replacement.
constexpr wchar_t kRunMutexName[] = L"Global\\TarnUpdater.Run";

constexpr wchar_t kTitle[] = L"Tarn Updater";

// Windows 11 22H2 and later can keep an elevated process from following the
// junctions and links that a user without administrator rights made. A
// second wall behind the updater's own checks of where a path leads; before
// that version (and under Wine) there is no such policy, and nothing to say.
void TrustOnlyAdministratorsRedirections() {
  using SetPolicyFunction = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
  const auto setPolicy = reinterpret_cast<SetPolicyFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy")));
  if (setPolicy == nullptr) return;
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
  policy.EnforceRedirectionTrust = 1;
  setPolicy(ProcessRedirectionTrustPolicy, &policy, sizeof policy);
}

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

// A launcher's process that is itself among the files updated: the run
// waits this long for it to end before anything is looked at.
constexpr DWORD kWaitForProcessMs = 60000;

std::wstring WideOf(const std::string& utf8) {
  const WideText wide = Utf8ToWide(utf8.c_str());
  return reinterpret_cast<const wchar_t*>(wide.Data());
}

void Say(bool quiet, const std::wstring& text, UINT icon) {
  if (!quiet) MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | icon);
}

// The process /wait names, held from the start so that its number cannot
// pass to another meanwhile. Null with `gone` when it has already ended.
HANDLE OpenWaitedProcess(uint32_t id, bool& gone) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  gone = process == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
  return process;
}

// True once the process has ended; the window, if any, is served meanwhile.
bool WaitForProcess(HANDLE process, bool serveWindow) {
  const DWORD start = GetTickCount();
  while (true) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= kWaitForProcessMs) return false;
    const DWORD left = kWaitForProcessMs - waited;
    if (!serveWindow) return WaitForSingleObject(process, left) == WAIT_OBJECT_0;
    const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void RunMessageLoop() {
  MSG message;
  GetMessageW(&message, nullptr, 0, 0);
  while (message.message != WM_QUIT) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    GetMessageW(&message, nullptr, 0, 0);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a DLL: the program's folder is no place to take
  // one from (win32/SystemLibrary.h).
  RestrictDllSearchToSystem();
  PreloadSystemDependencies();
  TrustOnlyAdministratorsRedirections();
  // Without user32 there is no window to say anything in.
  if (!BindUser32()) return kExitCannotStart;

  // Read wide: the program's own name, which comes first, may lie outside
  // the code page.
  const LaunchOptions options = ParseLaunchOptions(Utf8FromWide(GetCommandLineW()));
  if (!options.refusal.empty()) {
    const std::string text = options.refusal +
                             "\n\nThe updater takes these, each at most once:\n" +
                             kLaunchSwitches + "\n\nNothing has been changed.";
    Say(options.quiet, WideOf(text), MB_ICONERROR);
    return kExitRefused;
  }
  const bool quiet = options.quiet;
  UniqueHandle waited;
  bool waitedGone = false;
  if (options.waitProcess != 0)
    waited.Reset(OpenWaitedProcess(options.waitProcess, waitedGone));

  std::wstring programFolder;
  if (!EnterProgramFolder(programFolder)) {
    Say(quiet,
        L"The updater could not open the folder it was started from, so it cannot find its "
        L"update. The game has not been changed.",
        MB_ICONERROR);
    return kExitCannotStart;
  }

  // Taken before anything is loaded or touched, and held until the process ends.
  SetLastError(ERROR_SUCCESS);
  UniqueHandle runMutex(CreateMutexW(nullptr, FALSE, kRunMutexName));
  if (!runMutex.Valid() || GetLastError() == ERROR_ALREADY_EXISTS) {
    Say(quiet,
        L"An update is already running. Let it finish, then start the updater again if the "
        L"game still needs updating.",
        MB_ICONWARNING);
    return kExitAlreadyRunning;
  }

  // Only now: a second updater, turned away above, must leave the running
  // one's log alone.
  LogFile logFile;
  logFile.Open(programFolder);

  ProgressWindow window(&logFile);
  QuietReporter quietReporter(&logFile);
  Reporter* shown = &quietReporter;
  // Without it a quiet run could not tell when the run is over.
  if (quiet && quietReporter.RunOverEvent() == nullptr) return kExitCannotStart;
  if (!quiet) {
    window.Create();
    if (window.Handle() == nullptr) {
      MessageBoxW(nullptr, L"The progress window could not be created.", kTitle,
                  MB_OK | MB_ICONERROR);
      return kExitCannotStart;
    }
    shown = &window;
  }
  ProgressPipe pipe(*shown);
  Reporter& reporter = options.progressPipe.empty() ? *shown : pipe;
  if (!options.progressPipe.empty()) {
    pipe.Connect(WideOf(options.progressPipe));
  }
  // Ends a run that never began, once its reason is in the log.
  const auto endUnstarted = [&](int code) {
    reporter.RunFailed();
    reporter.RunOver();
    if (!quiet) RunMessageLoop();
    pipe.End(code);
    return code;
  };

  Win32FileSystem files;
  Win32Machine machine;
  FileEngine engine;
  PublisherKey publisherKey;
  const bool stamped = StampedPublisherKey(publisherKey);
  // Made before the wait, for its first log line names the updater; it touches
  // nothing until Load.
  Updater updater(UpdateEnvironment{files, reporter, machine, engine},
                  options.check ? UpdateMode::CheckOnly : UpdateMode::Apply,
                  stamped ? &publisherKey : nullptr);

  if (options.waitProcess != 0) {
    const unsigned long id = options.waitProcess;
    if (!waitedGone) {
      reporter.Log("Waiting for process %lu to end\r\n", id);
      reporter.Status("Waiting for the launcher to close", "Waiting for the launcher to close");
      if (!waited.Valid() || !WaitForProcess(waited.Get(), !quiet)) {
        reporter.Log(waited.Valid()
                         ? "Process %lu did not end within 60 seconds: the update was not "
                           "started\r\n"
                         : "Process %lu could not be waited for: the update was not started\r\n",
                     id);
        return endUnstarted(kExitRefused);
      }
    }
    reporter.Log("Process %lu has ended\r\n", id);
    waited.Reset();
  }

  pipe.Follow(&updater);
  updater.Load();

  Worker worker(updater);
  if (!worker.Start()) {
    if (quiet) {
      pipe.End(kExitCannotStart);
      return kExitCannotStart;
    }
    MessageBoxW(window.Handle(), L"The update could not be started.", kTitle,
                MB_OK | MB_ICONERROR);
    DestroyWindow(window.Handle());
    pipe.End(kExitCannotStart);
    return kExitCannotStart;
  }

  if (quiet)
    WaitForSingleObject(quietReporter.RunOverEvent(), INFINITE);
  else
    RunMessageLoop();

  // Final once the run is over, which both waits above are for.
  const int exitCode = updater.ExitCode();
  pipe.End(exitCode);
  worker.Stop(kWorkerStopWaitMs, static_cast<UINT>(exitCode));
  return exitCode;
}
