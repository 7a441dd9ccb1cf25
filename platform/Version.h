#pragma once

#include <cstdio>
#include <string>

// The project's one version: the updater's own, which its window has always
// shown as "v1.024" for 0x1024 (the major part, then three hexadecimal digits
// read as decimal ones). The tools and their reports carry the same, so a
// package names the updater it was made for.
constexpr unsigned kTarnVersion = 0x1024;

// "1.024" for 0x1024.
inline std::string TarnVersionText() {
  char text[16];
  snprintf(text, sizeof text, "%x.%.3x", kTarnVersion >> 12, kTarnVersion & 0xFFF);
  return text;
}
