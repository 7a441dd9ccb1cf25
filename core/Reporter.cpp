/*
 * Formats a log line into a fixed buffer and passes the finished text to Append.
 */
#include "core/Reporter.h"

#include <cstdarg>
#include <cstdio>

void Reporter::Log(const char* format, ...) {
  char buffer[1024] = {};
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  buffer[sizeof buffer - 1] = '\0';
  Append(buffer);
}
