#pragma once

#include <string>

// The form of an absolute Windows path that the system takes at any length up
// to its own limit of 32,767 characters, with no step of its own applied to
// the name: "C:\x" becomes "\\?\C:\x", "\\server\share\x" becomes
// "\\?\UNC\server\share\x", and a path already in that form stays as it is.
// `absolute` must be complete and already normalised ("." and ".." steps
// resolved, as the system's full-path call gives it); '/' is taken as '\'.
// False for anything else: a relative path, one relative to a drive's
// current folder ("C:x") or its root ("\x"), a device path ("\\.\").
bool ExtendedLengthPath(const std::u16string& absolute, std::u16string& extended);
