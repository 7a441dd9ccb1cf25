#pragma once

#ifdef _WIN32

#include <string>

// Every path the programs hand to Windows: UTF-8 (the script's encoding, and
// the one the tools take their arguments in) converted strictly to UTF-16,
// made absolute against the current folder and put in the extended-length
// form, so that no name is read in a code page and no length stops at 260.
// False, with the last error set, when the path is not valid UTF-8 or the
// system cannot make it absolute.
bool ToSystemPath(const std::string& utf8, std::wstring& path);

// A path the system gave back, as the log shows paths: UTF-8, without the
// extended-length prefix ("\\?\UNC\server" as "\\server").
std::string FromSystemPath(const std::wstring& path);

// Text the system gave, in UTF-8; a unit that is half of no pair shows as
// U+FFFD.
std::string Utf8FromWide(const std::wstring& text);

// The system's message for an error code, in UTF-8 (its own line ends kept).
std::string SystemMessage(unsigned long code);

#endif
