#pragma once

#include <cstdarg>
#include <string>

// The engine's diagnostic, handed down to every step that can fail: what it
// writes is the text tarn-patch prints, gathered for the caller. Without a
// text to gather into, nothing is formatted.
class Diagnostic {
 public:
  explicit Diagnostic(std::string* text) : text_(text) {}
  Diagnostic(const Diagnostic&) = delete;
  Diagnostic& operator=(const Diagnostic&) = delete;

  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The system's text for the last failure, then the message right after it.
  void SystemError();
  void SystemError(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void AppendFormatted(const char* format, va_list arguments);
  void AppendSystemText();

  std::string* text_;
};
