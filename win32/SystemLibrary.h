#pragma once

#include <windows.h>

// DLLs come from the system folder only. A DLL planted beside the updater
// (a download folder holds whatever else was downloaded) would otherwise be
// loaded into an elevated process: the program's folder comes first in the
// default search order.

// Restricts the search of every later load, and of the DLLs those loads
// pull in, to the system folder. The first thing the program does.
void RestrictDllSearchToSystem();

// Loads a DLL of the system folder by its full path; null when it is not there.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Loads from the system folder the DLLs that planted copies are known to
// stand in for, before anything imports them by name.
void PreloadSystemDependencies();
