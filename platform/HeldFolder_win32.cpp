#include "platform/HeldFolder_win32.h"

#include <winternl.h>

#include <cstring>
#include <vector>

namespace heldfolder {

namespace {

// The calls of ntdll, which every process has loaded before its first line
// runs: looked up there, never loaded from anywhere.
using CreateFileFunction = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*,
                                        IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG, ULONG, ULONG,
                                        ULONG, void*, ULONG);
using SetInformationFunction = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
using ToDosErrorFunction = ULONG(NTAPI*)(LONG);

struct Ntdll {
  CreateFileFunction createFile = nullptr;
  SetInformationFunction setInformation = nullptr;
  ToDosErrorFunction toDosError = nullptr;
  Ntdll() {
    const HMODULE module = GetModuleHandleW(L"ntdll.dll");
    if (module == nullptr) return;
    createFile = reinterpret_cast<CreateFileFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "NtCreateFile")));
    setInformation = reinterpret_cast<SetInformationFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "NtSetInformationFile")));
    toDosError = reinterpret_cast<ToDosErrorFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "RtlNtStatusToDosError")));
  }
  bool Ready() const { return createFile != nullptr && setInformation != nullptr && toDosError != nullptr; }
};

const Ntdll& Calls() {
  static const Ntdll ntdll;
  return ntdll;
}

// NtCreateFile's own dispositions and options. Synchronous I/O that is not
// alertable, as CreateFileW makes it: nothing here waits for an APC, and
// under Wine an alertable handle's every read and write cost about twice as
// long (2.4 GB written in 64 KiB pieces: 1.2 s against 0.55 s).
constexpr ULONG kOpen = 1, kCreate = 2;
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x10, kNonDirectoryFile = 0x40,
                kOpenReparsePoint = 0x200000;
// Information classes of NtSetInformationFile.
constexpr int kRenameInformation = 10, kLinkInformation = 11;

// The status as the Win32 error it stands for; false unless it succeeded.
bool Succeeded(LONG status) {
  if (status >= 0) return true;
  SetLastError(Calls().toDosError(status));
  return false;
}

HANDLE CreateRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, ULONG attributes) {
  if (!Calls().Ready()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // One component only: a separator, or a name the system would read as a
  // step up or a stream, would reach beyond the folder.
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/:") != std::wstring::npos || name.size() > 32767) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = USHORT(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const LONG status = Calls().createFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr,
                                         attributes, share, disposition,
                                         options | kSynchronousIo, nullptr, 0);
  if (!Succeeded(status)) return INVALID_HANDLE_VALUE;
  return handle;
}

ULONG OptionsFor(Expect expect) {
  switch (expect) {
    case Expect::File:
      return kNonDirectoryFile;
    case Expect::Folder:
      return kDirectoryFile;
    case Expect::Either:
      break;
  }
  return 0;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this form.
bool SetName(HANDLE file, HANDLE folder, const std::wstring& name, bool replacing, int kind) {
  if (!Calls().Ready()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  struct Header {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
  };
  const size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(Header) + nameBytes + sizeof(wchar_t));
  Header header = {BOOLEAN(replacing ? TRUE : FALSE), folder, ULONG(nameBytes)};
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, name.data(), nameBytes);
  IO_STATUS_BLOCK io = {};
  return Succeeded(Calls().setInformation(file, &io, buffer.data(), ULONG(buffer.size()), kind));
}

}  // namespace

HANDLE Open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
            Expect expect) {
  return CreateRelative(folder, name, access, share, kOpen, OptionsFor(expect) | kOpenReparsePoint,
                        0);
}

HANDLE OpenFollowing(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share) {
  return CreateRelative(folder, name, access, share, kOpen, kDirectoryFile, 0);
}

HANDLE MakeFile(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share) {
  return CreateRelative(folder, name, access, share, kCreate,
                        kNonDirectoryFile | kOpenReparsePoint, FILE_ATTRIBUTE_NORMAL);
}

bool MakeFolder(HANDLE folder, const std::wstring& name) {
  const HANDLE made = CreateRelative(folder, name, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     kCreate, kDirectoryFile | kOpenReparsePoint, FILE_ATTRIBUTE_NORMAL);
  if (made == INVALID_HANDLE_VALUE) return false;
  CloseHandle(made);
  return true;
}

bool Rename(HANDLE file, HANDLE folder, const std::wstring& name, bool replacing) {
  return SetName(file, folder, name, replacing, kRenameInformation);
}

bool Link(HANDLE file, HANDLE folder, const std::wstring& name) {
  return SetName(file, folder, name, false, kLinkInformation);
}

bool Delete(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace heldfolder
