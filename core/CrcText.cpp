/*
 * Parses leading hexadecimal digits, so "0x1F" and "1f" both give 31.
 */
#include "core/CrcText.h"

#include <cstdio>

uint32_t ParseCrcAttribute(const char* text) {
  unsigned int value = 0;
  if (text == nullptr || sscanf(text, "%x", &value) != 1) return 0;
  return value;
}
