#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Test programs on Windows name files in UTF-8, as the updater does, and hand
// them to the wide calls through these: a name outside the code page, or
// longer than 260 characters, reaches the system as it is. Independent of the
// updater's own conversions, which the tests check.

inline std::wstring WideName(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], units);
  return wide;
}

// A path handed over by the build (a Unix path when cross-compiled and run
// under Wine) in a form Windows calls accept: "/a/b" becomes "Z:\a\b".
inline std::string NativePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string native = "Z:" + path;
  for (char& c : native)
    if (c == '/') c = '\\';
  return native;
}

inline std::string Utf8Name(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string utf8(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], bytes, nullptr,
                      nullptr);
  return utf8;
}

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\..."), made
// absolute and with "." and ".." resolved first, since the system takes that
// form as it is. Anything else (a device, a path the system cannot make
// absolute) is handed back as it came.
inline std::wstring LongName(const std::string& utf8) {
  const std::wstring wide = WideName(utf8);
  if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
  std::vector<wchar_t> full(wide.size() + MAX_PATH);
  DWORD length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return wide;
  const std::wstring absolute(full.data(), length);
  if (absolute.size() >= 3 && absolute[1] == L':' && absolute[2] == L'\\')
    return L"\\\\?\\" + absolute;
  if (absolute.compare(0, 2, L"\\\\") == 0 && absolute.compare(0, 4, L"\\\\.\\") != 0)
    return L"\\\\?\\UNC\\" + absolute.substr(2);
  return wide;
}
