/*
 * Carries text between the tools and the system. Names are made printable first, by escaping the
 * bytes that cannot be shown, and the finished text then goes out through one function that
 * chooses between the Windows console and the plain stream. Formatted output is built whole in
 * memory and takes the same way. On Windows the arguments are turned into UTF-8 before anything
 * else reads them.
 */
#include "tools/ToolText.h"

#include <cstdarg>

#include "platform/Utf8.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/SystemPath.h"
#else
#include <unistd.h>
#endif

namespace {

// The length of the valid UTF-8 sequence at `at`, 0 if there is none.
size_t SequenceAt(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // The bytes 80 to C1 and F5 to FF begin no valid sequence. The lead byte gives only the length;
  // the bytes after it are left to IsValidUtf8.
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  return IsValidUtf8(text.substr(at, length)) ? length : 0;
}

}  // namespace

std::string DisplayPath(const std::string& path) {
  std::string shown;
  for (size_t at = 0; at < path.size();) {
    const unsigned char byte = static_cast<unsigned char>(path[at]);
    const size_t length = SequenceAt(path, at);
    // One byte is escaped and the next is judged anew, so that a broken lead does not swallow what
    // follows: C3 before an "a" shows as \xC3a, a line feed as \x0A.
    if (length == 0 || byte < 0x20 || byte == 0x7f) {
      static const char kDigits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0x0f];
      ++at;
      continue;
    }
    shown.append(path, at, length);
    at += length;
  }
  return shown;
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  DWORD mode;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void PrintText(FILE* stream, const std::string& text) {
#ifdef _WIN32
  std::u16string units;
  // Text that does not convert goes out as bytes through fwrite below, as it does for a file or a
  // pipe.
  if (IsTerminal(stream) && Utf8ToUtf16(text, units)) {
    // What the stream holds goes first, so that the order stays.
    fflush(stream);
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    const std::wstring wide(units.begin(), units.end());
    for (size_t done = 0; done < wide.size();) {
      // Some consoles take only so much at once.
      const DWORD step = DWORD(wide.size() - done < 8192 ? wide.size() - done : 8192);
      DWORD written = 0;
      // A write that fails or takes nothing ends the loop, which would otherwise never advance;
      // the rest of the text is dropped.
      if (!WriteConsoleW(console, wide.data() + done, step, &written, nullptr) || written == 0)
        break;
      done += written;
    }
    return;
  }
#endif
  fwrite(text.data(), 1, text.size(), stream);
}

void PrintFormatted(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf, which only measures, uses up its argument list, so the second needs a
  // copy taken beforehand.
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    // One more for the terminating null that vsnprintf writes; the resize below takes it off
    // again.
    std::string text(size_t(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(size_t(length));
    PrintText(stream, text);
  }
  va_end(again);
}

#ifdef _WIN32
bool ArgumentsFromWide(int argc, wchar_t** argv, std::vector<std::string>& arguments,
                       std::string& error) {
  // Starts past the program's name, as ReadCommandLine expects. Arguments converted before a bad
  // one stay in the list.
  for (int i = 1; i < argc; ++i) {
    const std::wstring wide = argv[i];
    std::string text;
    if (!Utf16ToUtf8(std::u16string(wide.begin(), wide.end()), text)) {
      error = "argument " + std::to_string(i) + " (" + Utf8FromWide(wide) +
              ") is not valid UTF-16 text, which no path can be";
      return false;
    }
    arguments.push_back(text);
  }
  return true;
}
#endif
