/*
 * Turns null-terminated UTF-8 into UTF-16 units, one sequence per pass, with the lead byte
 * choosing the decoder and the decoder's return value moving the position on.
 */
#include "core/Utf8.h"

namespace {

// Places the lead's payload bits highest, then six bits per following byte: E2 82 AC gives 0x2000,
// 0x2080, then 0x20AC.
int DecodeSequence(const unsigned char* lead, uint32_t& value, unsigned char leadMask,
                   int following) {
  int shift = 6 * following;
  value = static_cast<uint32_t>(*lead & leadMask) << shift;
  int consumed = 1;
  for (; consumed <= following; ++consumed) {
    const unsigned char next = lead[consumed];
    // Not counting the zero makes the caller's next read land on the terminator instead of beyond
    // it.
    if (next == 0) break;
    shift -= 6;
    value |= static_cast<uint32_t>(next & 0x3F) << shift;
  }
  return consumed;
}

}  // namespace

int DecodeTwoByteSequence(const unsigned char* lead, uint32_t& value) {
  return DecodeSequence(lead, value, 0x1F, 1);
}

int DecodeThreeByteSequence(const unsigned char* lead, uint32_t& value) {
  return DecodeSequence(lead, value, 0x0F, 2);
}

int DecodeFourByteSequence(const unsigned char* lead, uint32_t& value) {
  return DecodeSequence(lead, value, 0x07, 3);
}

WideText Utf8ToWide(const char* text) {
  WideText result;
  if (text == nullptr) return result;

  const unsigned char* position = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    const unsigned char lead = *position;
    uint32_t value = 0;
    if (lead < 0x80) {
      value = lead;
      position += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      position += DecodeTwoByteSequence(position, value);
    } else if ((lead & 0xF0) == 0xE0) {
      position += DecodeThreeByteSequence(position, value);
    } else {
      // Stray continuation bytes and F8 to FF start a four-byte sequence too.
      position += DecodeFourByteSequence(position, value);
    }

    // The terminator ends the loop here, but so does any sequence decoding to zero, such as C0 80.
    if (value == 0) break;
    if (value >= 0x10000 && value <= 0x10FFFF) {
      // For example, U+1F600 leaves offset 0xF600, giving D83D then DE00.
      const uint32_t offset = value - 0x10000;
      result.Append(static_cast<uint16_t>(0xD800 + (offset >> 10)));
      result.Append(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      result.Append(static_cast<uint16_t>(value));
    }
  }
  return result;
}
