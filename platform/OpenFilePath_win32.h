#pragma once

#include <windows.h>

#include <string>

// The names of open files, through their handles.

// Where an open file or folder really is, every link on its way followed: the
// system's final path, in the extended-length form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), at any length. False when the system cannot
// say (the last error then says why).
bool FinalPathOf(HANDLE handle, std::wstring& path);

// Renames what the handle has open (opened with delete access) onto `to`, an
// extended-length path, replacing what stands there unless `replacing` is
// false (then it fails when `to` exists): a link there goes as a link, and
// whatever took the file's old name meanwhile is left alone.
bool RenameOpenFile(HANDLE handle, const std::wstring& to, bool replacing = true);
