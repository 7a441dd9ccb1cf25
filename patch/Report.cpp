#include "patch/Report.h"

#include <cstdarg>
#include <cstdio>

#include "patch/PatchIo.h"

void ReportError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
}

void ReportSystemError() { patchio::WriteSystemErrorText(); }

void ReportSystemError(const char* format, ...) {
  // Fetch the system text first: printing the message could change it.
  patchio::WriteSystemErrorText();
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
}
