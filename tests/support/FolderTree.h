#pragma once

#include <windows.h>

#include <string>

#include "tests/support/WideNames.h"

// Removes a folder of a test's with everything in it; what cannot be removed
// stays, silently. `path` is UTF-8, of any length. A link inside is removed
// as such only where the system does so (under Wine, deleting a file through
// a Unix link deletes what it points at): tests that plant links take them
// away themselves first.
inline void RemoveFolderTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // Read-only files cannot be deleted, under Wine not even by root.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A linked folder is left for its link to go, never emptied.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(child.c_str())
                                                            : DeleteFileW(child.c_str());
      else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolderTree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

inline void RemoveFolderTree(const std::string& path) { RemoveFolderTree(LongName(path)); }
