#pragma once

#include <cstdint>

// Patch integers are 8 bytes of sign and magnitude (magnitude little-endian in
// 63 bits, sign in the top bit). Only values whose magnitude fits a signed
// 32-bit integer are accepted: anything larger cannot describe a file this
// program supports and is treated as corruption. Returns false for those.
bool DecodePatchInteger(const unsigned char bytes[8], int32_t& value);
