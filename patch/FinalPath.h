#pragma once

#include <windows.h>

#include <string>

// Where an open file or folder really is, every link on its way followed: the
// system's final path, in the extended-length form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), at any length. False when the system cannot
// say (the last error then says why).
bool FinalPathOf(HANDLE handle, std::wstring& path);
