#include "core/Reporter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Utf8.h"

void Reporter::Log(const char* format, ...) {
  char buffer[1024] = {};
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  buffer[sizeof buffer - 1] = '\0';
  // Text is UTF-8: a cut output ends before the character it would split.
  const size_t length = std::strlen(buffer);
  if (length == sizeof buffer - 1) {
    size_t end = length;
    while (end > 0 && (static_cast<unsigned char>(buffer[end - 1]) & 0xC0) == 0x80) --end;
    // `end - 1` now holds the lead byte (or an ASCII one) of the last sequence.
    if (end > 0 && static_cast<unsigned char>(buffer[end - 1]) >= 0xC0) {
      const unsigned char lead = static_cast<unsigned char>(buffer[end - 1]);
      const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (length - (end - 1) < needed) buffer[end - 1] = '\0';
    }
  }
  // Every log line that shows a script's value, a path or a system message is
  // formatted here: a malformed name shows its bytes escaped, never raw.
  Append(ShownUtf8(buffer).c_str());
}
