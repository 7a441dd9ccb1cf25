#pragma once

#include <string>

// Diagnostics go to standard output, where tarn-patch's user reads them.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The system's text for the last failure, then the message right after it.
void ReportSystemError();
void ReportSystemError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, the diagnostics written on its thread are kept in it as
// well: a program without a console shows them in its own way.
class DiagnosticCapture {
 public:
  DiagnosticCapture();
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::string* previous_;
};
