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

  // The system's text for the last failure, kept for a report made later,
  // after other steps (whose calls change the system's last error) have run.
  static std::string SystemText();
  // A failure kept from earlier: its system text as SystemText() gave it,
  // then the message, exactly as SystemError would have written them then.
  void EarlierSystemError(const std::string& systemText, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

 private:
  void AppendFormatted(const char* format, va_list arguments);
  void AppendSystemText();

  std::string* text_;
};
