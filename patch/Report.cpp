/*
 * Formats messages and prints them to standard output, also appending them to the text of the
 * calling thread's current DiagnosticCapture, if there is one.
 */
#include "patch/Report.h"

#include <cstdarg>
#include <cstdio>

#include "patch/PatchIo.h"

namespace {

thread_local std::string* t_capture = nullptr;

void Emit(const char* text) {
  fputs(text, stdout);
  if (t_capture != nullptr) t_capture->append(text);
}

void EmitFormatted(const char* format, va_list arguments) {
  // Longer messages are cut to 2047 characters.
  char text[2048];
  vsnprintf(text, sizeof text, format, arguments);
  Emit(text);
}

void EmitSystemText() {
  char text[1024];
  if (patchio::SystemErrorText(text, sizeof text)) Emit(text);
}

}  // namespace

// Captures nest by remembering the pointer they replace, so they must be destroyed in reverse
// order, on the thread that created them.
DiagnosticCapture::DiagnosticCapture() : previous_(t_capture) { t_capture = &text_; }

DiagnosticCapture::~DiagnosticCapture() { t_capture = previous_; }

void ReportError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  EmitFormatted(format, arguments);
  va_end(arguments);
}

void ReportSystemError() { EmitSystemText(); }

void ReportSystemError(const char* format, ...) {
  // Fetch the system text first: printing the message could change it.
  EmitSystemText();
  va_list arguments;
  va_start(arguments, format);
  EmitFormatted(format, arguments);
  va_end(arguments);
}
