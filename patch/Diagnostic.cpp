/*
 * Appends printf-style messages and system error texts to the caller's string; the public
 * reporting methods return early when there is none, so the private helpers use text_ unchecked.
 */
#include "patch/Diagnostic.h"

#include <cstdarg>
#include <cstdio>

#include "patch/PatchIo.h"

// Messages are cut where tarn-patch has always cut them.
void Diagnostic::AppendFormatted(const char* format, va_list arguments) {
  // One call adds at most 2047 bytes, as vsnprintf keeps the last for the terminator.
  char text[2048];
  vsnprintf(text, sizeof text, format, arguments);
  text_->append(text);
}

void Diagnostic::AppendSystemText() { text_->append(SystemText()); }

std::string Diagnostic::SystemText() {
  char text[1024];
  // A failed lookup gives an empty string, which callers append without a check.
  return patchio::SystemErrorText(text, sizeof text) ? std::string(text) : std::string();
}

void Diagnostic::EarlierSystemError(const std::string& systemText, const char* format, ...) {
  if (text_ == nullptr) return;
  // Appended outside the format, so a percent sign in it stays literal.
  text_->append(systemText);
  va_list arguments;
  va_start(arguments, format);
  AppendFormatted(format, arguments);
  va_end(arguments);
}

void Diagnostic::Error(const char* format, ...) {
  if (text_ == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  AppendFormatted(format, arguments);
  va_end(arguments);
}

void Diagnostic::SystemError() {
  if (text_ != nullptr) AppendSystemText();
}

void Diagnostic::SystemError(const char* format, ...) {
  if (text_ == nullptr) return;
  // Fetch the system text first: formatting the message could change it.
  AppendSystemText();
  va_list arguments;
  va_start(arguments, format);
  AppendFormatted(format, arguments);
  va_end(arguments);
}
