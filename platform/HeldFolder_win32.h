#pragma once

#include <windows.h>

#include <string>

// Files and folders reached from a folder the caller holds open, one name at
// a time, never by a whole path: whatever is done to the path meanwhile (a
// folder on its way renamed, or swapped for a link) cannot change which
// folder a name is looked up in. Each name is one component, no separator.
// Reparse points (symbolic links, junctions) are opened as themselves.
// Every call returns INVALID_HANDLE_VALUE or false with the last error set.
namespace heldfolder {

// What a relative open is to find at the name.
enum class Expect { File, Folder, Either };

// Opens what stands at `name` in `folder`.
HANDLE Open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
            Expect expect);
// Opens the folder `name` in `folder` following a link there, for a caller
// that then asks where it really is.
HANDLE OpenFollowing(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share);
// Makes a new file at `name` in `folder`; fails (ERROR_FILE_EXISTS) when
// anything stands there, a link that leads nowhere too, whose target is
// never made.
HANDLE MakeFile(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share);
// Makes a new folder (ERROR_ALREADY_EXISTS when the name is taken).
bool MakeFolder(HANDLE folder, const std::wstring& name);
// Renames what `file` has open (opened with delete access) to `name` in
// `folder`; over what stands there when `replacing`, else failing then.
bool Rename(HANDLE file, HANDLE folder, const std::wstring& name, bool replacing);
// Gives what `file` has open a second name, `name` in `folder`.
bool Link(HANDLE file, HANDLE folder, const std::wstring& name);
// Removes what `file` has open (opened with delete access), as a name.
bool Delete(HANDLE file);

}  // namespace heldfolder
