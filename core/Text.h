#pragma once

#include <string>

// printf-style into a string; output beyond 255 characters is cut.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text on one line, as a log line or a box's sentence wants it: each run of
// line breaks (the engine's own and those in the system's messages) becomes
// one space, and trailing spaces go.
std::string OneLine(const std::string& text);
