#pragma once

#include <cstdint>

#include "platform/WideText.h"

// A small, lenient UTF-8 decoder: it never fails, checks no continuation byte
// and accepts overlong forms. Each decoder takes a sequence's lead byte, writes
// the bits gathered so far into value, and returns how many bytes it consumed;
// a zero byte ends a sequence early and is left for the caller.
int DecodeTwoByteSequence(const unsigned char* lead, uint32_t& value);
int DecodeThreeByteSequence(const unsigned char* lead, uint32_t& value);
int DecodeFourByteSequence(const unsigned char* lead, uint32_t& value);

// A null pointer gives the empty text. Values from U+10000 up become surrogate pairs.
WideText Utf8ToWide(const char* text);

#include <string>

// The strict forms, for names of files: whatever names a file must mean one
// file only, so every malformed sequence is refused rather than guessed at
// (overlong forms, encoded surrogates, values past U+10FFFF, cut sequences,
// stray continuation bytes). A zero byte inside `text` is refused too.
bool IsValidUtf8(const std::string& text);
// False, leaving `units` unspecified, when `text` is not valid UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string& units);
// False when `units` holds a surrogate that is not half of a pair.
bool Utf16ToUtf8(const std::u16string& units, std::string& text);
// The text as a log line or a box may show it: well-formed sequences as they
// are, each byte of a malformed one as "\xFF", so that no raw byte of a
// broken name reaches the log (whose text is UTF-8).
std::string ShownUtf8(const std::string& text);
