#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "core/AsciiCase.h"
#include "core/PatchEngine.h"
#include "core/Updater.h"
#include "platform/SystemPath.h"
#include "win32/Handles.h"
#include "win32/KeySlot.h"
#include "win32/LateUser32.h"
#include "win32/LogFile.h"
#include "win32/ProgressWindow.h"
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

// "/check" alone checks the update and changes nothing; any other command
// line is the ordinary run, as before the option existed. Read wide: the
// program's own name, which comes first, may lie outside the code page.
UpdateMode ModeOf(const wchar_t* commandLine) {
  std::wstring line = commandLine != nullptr ? commandLine : L"";
  // The program's name, quoted or up to the first space or tab.
  size_t start = 0;
  if (!line.empty() && line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    start = close == std::wstring::npos ? line.size() : close + 1;
  } else {
    start = line.find_first_of(L" \t");
    if (start == std::wstring::npos) start = line.size();
  }
  std::string words = Utf8FromWide(line.substr(start));
  while (!words.empty() && (words.back() == ' ' || words.back() == '\t')) words.pop_back();
  start = 0;
  while (start < words.size() && (words[start] == ' ' || words[start] == '\t')) ++start;
  return AsciiEqualsIgnoreCase(words.c_str() + start, "/check") ? UpdateMode::CheckOnly
                                                               : UpdateMode::Apply;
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
  if (!BindUser32()) return 1;
  std::wstring programFolder;
  if (!EnterProgramFolder(programFolder)) {
    MessageBoxW(nullptr,
                L"The updater could not open the folder it was started from, so it cannot find its "
                L"update. The game has not been changed.",
                kTitle, MB_OK | MB_ICONERROR);
    return 0;
  }

  // Taken before anything is loaded or touched, and held until the process ends.
  SetLastError(ERROR_SUCCESS);
  UniqueHandle runMutex(CreateMutexW(nullptr, FALSE, kRunMutexName));
  if (!runMutex.Valid() || GetLastError() == ERROR_ALREADY_EXISTS) {
    MessageBoxW(nullptr,
                L"An update is already running. Let it finish, then start the updater again if the "
                L"game still needs updating.",
                kTitle, MB_OK | MB_ICONWARNING);
    return 0;
  }

  // Only now: a second updater, turned away above, must leave the running
  // one's log alone.
  LogFile logFile;
  logFile.Open(programFolder);

  ProgressWindow window(&logFile);
  window.Create();
  if (window.Handle() == nullptr) {
    MessageBoxW(nullptr, L"The progress window could not be created.", kTitle,
                MB_OK | MB_ICONERROR);
    return 0;
  }

  Win32FileSystem files;
  Win32Machine machine;
  FileEngine engine;
  PublisherKey publisherKey;
  const bool stamped = StampedPublisherKey(publisherKey);
  Updater updater(UpdateEnvironment{files, window, machine, engine}, ModeOf(GetCommandLineW()),
                  stamped ? &publisherKey : nullptr);
  updater.Load();

  Worker worker(updater);
  if (!worker.Start()) {
    MessageBoxW(window.Handle(), L"The update could not be started.", kTitle,
                MB_OK | MB_ICONERROR);
    DestroyWindow(window.Handle());
    return 0;
  }

  RunMessageLoop();

  worker.Stop(kWorkerStopWaitMs);
  return updater.ExitCode();
}
