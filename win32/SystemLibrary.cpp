#include "win32/SystemLibrary.h"

#include <string>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

void RestrictDllSearchToSystem() {
  // Windows 8 and later, and Windows 7 with its 2011 loader update; looked up
  // so that the program still starts on a Windows 7 without it.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories != nullptr &&
      setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return;
  }
  // Takes the current folder out of the search at least; the program's own
  // folder stays in it, which is why every DLL is also loaded by full path.
  SetDllDirectoryW(L"");
}

void PreloadSystemDependencies() {
  // The system's own DLLs import these by name, and a loader that resolves
  // such imports through the program's folder first (Windows 7 without its
  // loader update; Wine, whatever the default directories say) would take a
  // copy planted there. Loaded from the system folder first, the name is
  // taken: every later import of it gets the system's. One the system lacks
  // is simply not there to be planted in its place.
  for (const wchar_t* name : {L"version.dll", L"uxtheme.dll", L"dwmapi.dll", L"cryptbase.dll"})
    LoadSystemLibrary(name);
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder) + L"\\" + name;
  return LoadLibraryW(path.c_str());
}
