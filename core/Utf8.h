#pragma once

#include <cstdint>

#include "core/WideText.h"

// A small, lenient UTF-8 decoder: it never fails, checks no continuation byte
// and accepts overlong forms. Each decoder takes a sequence's lead byte, writes
// the bits gathered so far into value, and returns how many bytes it consumed;
// a zero byte ends a sequence early and is left for the caller.
int DecodeTwoByteSequence(const unsigned char* lead, uint32_t& value);
int DecodeThreeByteSequence(const unsigned char* lead, uint32_t& value);
int DecodeFourByteSequence(const unsigned char* lead, uint32_t& value);

// A null pointer gives the empty text. Values from U+10000 up become surrogate pairs.
WideText Utf8ToWide(const char* text);
