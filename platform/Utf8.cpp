/*
 * Converts between UTF-8 and UTF-16 in two independent ways. The lenient decoder works on
 * null-terminated text, trusts the lead byte and produces something for whatever it meets. The
 * strict one works on counted strings through a single function that accepts or refuses one code
 * point at a time, which the validity check, the conversion to UTF-16 and the display form share,
 * so they agree on what is malformed.
 */
#include "platform/Utf8.h"

namespace {

// Gathers six bits from each following byte below the lead's own bits: C3 A9 gives 0x03 << 6 |
// 0x29 = 0xE9.
int DecodeSequence(const unsigned char* lead, uint32_t& value, unsigned char leadMask,
                   int following) {
  int shift = 6 * following;
  value = static_cast<uint32_t>(*lead & leadMask) << shift;
  int consumed = 1;
  for (; consumed <= following; ++consumed) {
    const unsigned char next = lead[consumed];
    // Stopping short of the zero keeps the caller from stepping over the end of the text; the bits
    // not read stay 0.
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

    // Besides the terminator, an overlong zero such as C0 80 ends the text here.
    if (value == 0) break;
    if (value >= 0x10000 && value <= 0x10FFFF) {
      // U+1F600 leaves the offset 0xF600: its upper ten bits give D83D, its lower ten DE00.
      const uint32_t offset = value - 0x10000;
      result.Append(static_cast<uint16_t>(0xD800 + (offset >> 10)));
      result.Append(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      result.Append(static_cast<uint16_t>(value));
    }
  }
  return result;
}

namespace {

// One code point from [at, end), strictly; false for anything malformed.
bool DecodeStrict(const std::string& text, size_t& at, uint32_t& value) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int following = 0;
  // The smallest value that needs a sequence of this length; anything below it is an overlong
  // form.
  uint32_t lowest = 0;
  if (lead < 0x80) {
    value = lead;
    ++at;
    // A call taking a null-terminated name would see only what stands before a zero byte.
    return lead != 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1, value = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2, value = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3, value = lead & 0x07, lowest = 0x10000;
  } else {
    return false;  // a continuation byte, C0/C1 (always overlong) or F5 to FF
  }
  // The bytes left include the lead, so a three-byte sequence needs at least 3; this check keeps
  // the loop below inside the text.
  if (text.size() - at <= size_t(following)) return false;
  for (int i = 1; i <= following; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below 0x800, so this disguised "/" is refused.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  at += size_t(following) + 1;
  return true;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  uint32_t value = 0;
  for (size_t at = 0; at < text.size();)
    if (!DecodeStrict(text, at, value)) return false;
  return true;
}

std::string ShownUtf8(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  uint32_t value = 0;
  for (size_t at = 0; at < text.size();) {
    // Kept because DecodeStrict has already moved past a zero byte when it refuses it.
    const size_t start = at;
    if (DecodeStrict(text, at, value)) {
      shown.append(text, start, at - start);
    } else {
      // One byte at a time: the next may well begin a sequence of its own.
      at = start;
      // The bytes C3 41 show as "\xC3A": only the lead is escaped, and the "A" is decoded afresh.
      const unsigned char byte = static_cast<unsigned char>(text[at++]);
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    }
  }
  return shown;
}

bool Utf8ToUtf16(const std::string& text, std::u16string& units) {
  units.clear();
  // Enough for any input: one to three bytes give one unit, and four bytes give two.
  units.reserve(text.size());
  uint32_t value = 0;
  for (size_t at = 0; at < text.size();) {
    if (!DecodeStrict(text, at, value)) return false;
    if (value >= 0x10000) {
      const uint32_t offset = value - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(value));
    }
  }
  return true;
}

bool Utf16ToUtf8(const std::u16string& units, std::string& text) {
  text.clear();
  text.reserve(units.size());
  for (size_t at = 0; at < units.size(); ++at) {
    uint32_t value = units[at];
    if (value >= 0xD800 && value <= 0xDBFF) {
      if (at + 1 == units.size() || units[at + 1] < 0xDC00 || units[at + 1] > 0xDFFF) return false;
      // Reading the low half also advances `at`, so the loop does not meet it again as a stray.
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      value = 0x10000 + ((value - 0xD800) << 10) + (units[++at] - 0xDC00);
    } else if (value >= 0xDC00 && value <= 0xDFFF) {
      return false;
    }
    if (value < 0x80) {
      text += static_cast<char>(value);
    } else if (value < 0x800) {
      // U+00E9 splits into 3 and 0x29, giving C3 A9.
      text += static_cast<char>(0xC0 | value >> 6);
      text += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      text += static_cast<char>(0xE0 | value >> 12);
      text += static_cast<char>(0x80 | (value >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | value >> 18);
      text += static_cast<char>(0x80 | (value >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (value >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return true;
}
