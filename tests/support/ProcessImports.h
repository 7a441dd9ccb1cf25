#pragma once

// For DLLs that the tests and benchmarks set into the updater as window hooks:
// pointing the program's imports at wrappers, and finding a file it already
// has open. Header-only, so that each hook DLL stays one file of its own.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace process_imports {

// Points the program's import of `dll`!`name` at `wrapper` and returns what
// it called before, or null when it imports no such function (or already
// calls the wrapper).
inline void* WrapImport(const char* dll, const char* name, void* wrapper) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* imported = reinterpret_cast<const char*>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
      if (std::strcmp(imported, name) != 0) continue;
      if (slots->u1.Function == reinterpret_cast<ULONG_PTR>(wrapper)) return nullptr;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection))
        return nullptr;
      void* original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(wrapper);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return original;
    }
  }
  return nullptr;
}

// The handle of a file the process already has open whose path ends in
// `ending` (compared without regard to case), or null: a DLL that arrives
// late finds the program's log file this way. Handle values are small
// multiples of four, and a process with a window and a log holds a few
// hundred at most.
inline HANDLE FindOpenFile(const wchar_t* ending) {
  const size_t endingLength = std::wcslen(ending);
  std::vector<wchar_t> path(32768);
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (GetFileType(handle) != FILE_TYPE_DISK) continue;
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0 || length >= path.size() || length < endingLength) continue;
    if (lstrcmpiW(path.data() + length - endingLength, ending) == 0) return handle;
  }
  return nullptr;
}

}  // namespace process_imports
