#include "core/Reporter.h"

#include <cstdarg>
#include <cstdio>

#include "core/Utf8.h"

void Reporter::Log(const char* format, ...) {
  char buffer[1024] = {};
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  buffer[sizeof buffer - 1] = '\0';
  // Every log line that shows a script's value, a path or a system message is
  // formatted here: a malformed name (or one cut by a precision or by the
  // buffer in the middle of a character) shows its bytes escaped, never raw.
  Append(ShownUtf8(buffer).c_str());
}
