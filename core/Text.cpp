/*
 * Small text helpers for messages: bounded printf-style formatting and the folding of line breaks.
 */
#include "core/Text.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* format, ...) {
  char buffer[256] = {};
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      // "a\r\nb" becomes "a b": the second break finds the space already there. Leading breaks add
      // nothing.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}
