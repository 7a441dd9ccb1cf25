#include "platform/OpenFilePath_win32.h"

#include <cstring>
#include <vector>

namespace {

// Wine reads the name into a buffer of 260 characters, whatever buffer it is
// given, and fails with ERROR_MORE_DATA past that; the object's name, which
// it makes the final path from ("\??\C:\..."), is asked for directly then.
// Windows never gets here: its call takes any buffer it asks for.
bool ObjectName(HANDLE handle, std::wstring& path) {
  struct Name {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
  };
  using QueryObjectFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto queryObject = reinterpret_cast<QueryObjectFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (queryObject == nullptr) return false;
  // A name's length is counted in 16 bits of bytes: 32,767 characters at most.
  std::vector<unsigned char> buffer(sizeof(Name) + 65536);
  ULONG returned = 0;
  constexpr int kObjectNameInformation = 1;
  if (queryObject(handle, kObjectNameInformation, buffer.data(), ULONG(buffer.size()), &returned) < 0)
    return false;
  const Name* name = reinterpret_cast<const Name*>(buffer.data());
  const std::wstring text(name->buffer, name->length / sizeof(wchar_t));
  if (text.compare(0, 4, L"\\??\\") != 0) return false;
  path = L"\\\\?\\" + text.substr(4);
  return true;
}

}  // namespace

bool FinalPathOf(HANDLE handle, std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA && ObjectName(handle, path)) return true;
      SetLastError(error);
      return false;
    }
    if (length < buffer.size()) {
      path.assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length + 1);
  }
  return false;
}

bool RenameOpenFile(HANDLE handle, const std::wstring& to, bool replacing) {
  const size_t nameBytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replacing ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = DWORD(nameBytes);
  // The structure's own size leaves room for the terminator.
  std::memcpy(rename->FileName, to.c_str(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(buffer.size())) != FALSE;
}
