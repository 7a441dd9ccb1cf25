#pragma once

#include <cstdint>

// A checksum attribute as the script writes it: hexadecimal, "0x" optional,
// either case. Absent or not a number gives 0, which means "no checksum given".
uint32_t ParseCrcAttribute(const char* text);
