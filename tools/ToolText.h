#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The tools' text at its two edges: arguments come in as UTF-8, and what
// they print goes out so that every name shows as it is.

// A path or name for a message: valid UTF-8 as it is; a byte that is not
// (a Linux name need not be UTF-8) and a control character as \xNN, so that
// a message is always valid UTF-8 on one line.
std::string DisplayPath(const std::string& path);

// UTF-8 text to `stream`: on a Windows console as UTF-16 (the console would
// read bytes in its code page), anywhere else as the bytes themselves.
void PrintText(FILE* stream, const std::string& text);
// The same, formatted as printf does.
#ifdef __MINGW_PRINTF_FORMAT
#define TARN_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TARN_PRINTF_FORMAT printf
#endif
void PrintFormatted(FILE* stream, const char* format, ...)
    __attribute__((format(TARN_PRINTF_FORMAT, 2, 3)));

// Whether `stream` is a terminal (a console on Windows).
bool IsTerminal(FILE* stream);

#ifdef _WIN32
// The wide command line's arguments (argv[1] on) in UTF-8; false, with
// `error` naming the argument, for one that is not valid UTF-16.
bool ArgumentsFromWide(int argc, wchar_t** argv, std::vector<std::string>& arguments,
                       std::string& error);
#endif
