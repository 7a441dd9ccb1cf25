#include "core/XmlLoad.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/AsciiCase.h"

namespace {

// The scan reads the text the way TinyXML 2.6.2's parser does on its way to
// a successful parse; each helper names the parser step it follows and
// returns null where that step fails (the parser then stops for good).
using Text = const unsigned char*;

bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// IsAlpha and IsAlphaNum take every byte from 127 up as a letter.
bool IsNameStart(unsigned char c) { return c >= 127 || IsAsciiAlpha(c) || c == '_'; }
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool StartsWith(Text p, const char* tag) {
  for (; *tag != '\0'; ++p, ++tag)
    if (*p != static_cast<unsigned char>(*tag)) return false;
  return true;
}

bool StartsWithIgnoringCase(Text p, const char* tag) {
  for (; *tag != '\0'; ++p, ++tag)
    if (*p == 0 || AsciiLower(static_cast<char>(*p)) != *tag) return false;
  return true;
}

bool IsByteOrderMark(Text p) {
  return p[0] == 0xEF &&
         ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)));
}

// SkipWhiteSpace: in UTF-8 it also passes over byte order marks.
Text SkipWhiteSpace(Text p, bool utf8) {
  for (;;) {
    if (utf8 && IsByteOrderMark(p)) {
      p += 3;
    } else if (IsWhiteSpace(*p)) {
      ++p;
    } else {
      return p;
    }
  }
}

// GetEntity for a character reference: it runs to the first ';' after
// "&#" and is valid when the bytes before that ';', back to the nearest 'x'
// (hexadecimal) or '#' (decimal), are digits, so it may step over a '<' or
// a quote. Named entities and a lone '&' take only letters and ';'.
Text SkipCharacterReference(Text p) {
  const bool hexadecimal = p[2] == 'x';
  if (hexadecimal && p[3] == 0) return nullptr;
  const char* end = strchr(reinterpret_cast<const char*>(p + (hexadecimal ? 3 : 2)), ';');
  if (end == nullptr) return nullptr;
  Text semicolon = reinterpret_cast<Text>(end);
  for (Text q = semicolon - 1; *q != (hexadecimal ? 'x' : '#'); --q) {
    const bool digit = (*q >= '0' && *q <= '9') ||
                       (hexadecimal && ((*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F')));
    if (!digit) return nullptr;
  }
  return semicolon + 1;
}

// GetChar: in UTF-8 a lead byte takes its whole sequence, whatever follows
// (a '<' or a quote included). A sequence cut short by the end of the text
// makes the parser step past that end and stop at the zero bytes behind it.
Text NextChar(Text p, bool utf8) {
  if (*p == '&' && p[1] == '#' && p[2] != 0) return SkipCharacterReference(p);
  int length = 1;
  if (utf8) {
    if (*p >= 0xC2 && *p <= 0xDF) length = 2;
    else if (*p >= 0xE0 && *p <= 0xEF) length = 3;
    else if (*p >= 0xF0 && *p <= 0xF4) length = 4;
  }
  for (int i = 1; i < length; ++i)
    if (p[i] == 0) return nullptr;
  return p + length;
}

// ReadText up to and past `end`; the parser fails when nothing follows.
Text ReadText(Text p, const char* end, bool utf8) {
  while (*p != 0 && !StartsWith(p, end)) {
    p = NextChar(p, utf8);
    if (p == nullptr) return nullptr;
  }
  if (*p != 0) p += strlen(end);
  return *p != 0 ? p : nullptr;
}

Text ReadName(Text p) {
  if (!IsNameStart(*p)) return nullptr;
  while (IsNameChar(*p)) ++p;
  return p;
}

// TiXmlAttribute::Parse: name = 'value', "value" or a bare value.
Text SkipAttribute(Text p, bool utf8) {
  p = ReadName(SkipWhiteSpace(p, utf8));
  if (p == nullptr || *p == 0) return nullptr;
  p = SkipWhiteSpace(p, utf8);
  if (*p != '=') return nullptr;
  p = SkipWhiteSpace(p + 1, utf8);
  if (*p == '\'') return ReadText(p + 1, "'", utf8);
  if (*p == '"') return ReadText(p + 1, "\"", utf8);
  if (*p == 0) return nullptr;
  for (; *p != 0 && !IsWhiteSpace(*p) && *p != '/' && *p != '>'; ++p)
    if (*p == '\'' || *p == '"') return nullptr;
  return p;
}

// TiXmlDeclaration::Parse, from "<?xml" to the first '>' outside its attributes.
Text SkipDeclaration(Text p, bool utf8) {
  p += 5;
  while (*p != 0) {
    if (*p == '>') return p + 1;
    p = SkipWhiteSpace(p, utf8);
    if (*p == 0) return nullptr;
    if (StartsWithIgnoringCase(p, "version") || StartsWithIgnoringCase(p, "encoding") ||
        StartsWithIgnoringCase(p, "standalone")) {
      p = SkipAttribute(p, utf8);
      if (p == nullptr) return nullptr;
    } else {
      while (*p != 0 && *p != '>' && !IsWhiteSpace(*p)) ++p;
    }
  }
  return nullptr;
}

// Everything before an element's content or its end: the name, the
// attributes, then '>' (content follows) or "/>" (empty).
Text SkipStartTag(Text p, bool utf8, bool& empty) {
  p = ReadName(SkipWhiteSpace(p + 1, utf8));
  if (p == nullptr || *p == 0) return nullptr;
  for (;;) {
    p = SkipWhiteSpace(p, utf8);
    if (*p == 0) return nullptr;
    if (*p == '/') {
      if (p[1] != '>') return nullptr;
      empty = true;
      return p + 2;
    }
    if (*p == '>') {
      empty = false;
      return p + 1;
    }
    p = SkipAttribute(p, utf8);
    if (p == nullptr || *p == 0) return nullptr;
  }
}

// "</name>", with white space allowed before '>'. Whether the name matches
// the element's is left to the parser: when it does not, the parse ends
// there, and counting on can only count more.
Text SkipEndTag(Text p, bool utf8) {
  p = ReadName(p + 2);
  if (p == nullptr) return nullptr;
  p = SkipWhiteSpace(p, utf8);
  return *p == '>' ? p + 1 : nullptr;
}

Text SkipUntil(Text p, const char* end) {
  while (*p != 0 && !StartsWith(p, end)) ++p;
  return *p != 0 ? p + strlen(end) : p;
}

size_t ScanDocument(Text p, bool utf8, bool encodingUndecided);

// The document (depth 0) and each element's content, as TiXmlDocument::Parse
// and TiXmlElement::ReadValue walk them; depth counts the elements whose
// parse is under way, which is the parser's depth of recursion.
size_t ScanDocument(Text p, bool utf8, bool encodingUndecided) {
  size_t depth = 0;
  size_t deepest = 0;
  for (p = SkipWhiteSpace(p, utf8); *p != 0; p = SkipWhiteSpace(p, utf8)) {
    if (*p != '<') {
      if (depth == 0) return deepest;  // nothing the document level takes
      p = ReadText(p, "<", utf8);      // text, up to the next '<' it does not step over
      if (p == nullptr) return deepest;
      --p;
      continue;
    }
    if (depth > 0 && StartsWith(p, "</")) {
      p = SkipEndTag(p, utf8);
      if (p == nullptr) return deepest;
      --depth;
      continue;
    }
    // TiXmlNode::Identify, in its order.
    if (StartsWithIgnoringCase(p, "<?xml")) {
      p = SkipDeclaration(p, utf8);
      if (p == nullptr) return deepest;
      // The document's first declaration settles an encoding that no byte
      // order mark gave: UTF-8 or not, depending on its text. Both are
      // scanned, and the deeper counts.
      if (depth == 0 && encodingUndecided) {
        const size_t asUtf8 = ScanDocument(p, true, false);
        const size_t asLegacy = ScanDocument(p, false, false);
        const size_t rest = asUtf8 > asLegacy ? asUtf8 : asLegacy;
        return rest > deepest ? rest : deepest;
      }
    } else if (StartsWith(p, "<!--")) {
      p = SkipUntil(p + 4, "-->");
    } else if (StartsWith(p, "<![CDATA[")) {
      p = SkipUntil(p + 9, "]]>");
      if (*p == 0) return deepest;
    } else if (StartsWith(p, "<!") || !IsNameStart(p[1])) {
      p = SkipUntil(p + 1, ">");
    } else {
      ++depth;
      if (depth > deepest) deepest = depth;
      bool empty = false;
      p = SkipStartTag(p, utf8, empty);
      if (p == nullptr) return deepest;
      if (empty) --depth;
    }
  }
  return deepest;
}

}  // namespace

size_t XmlNestingBound(const char* text) {
  Text p = reinterpret_cast<Text>(text);
  // TiXmlDocument::Parse: a UTF-8 byte order mark settles the encoding.
  const bool byteOrderMark = p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
  return ScanDocument(p, byteOrderMark, !byteOrderMark);
}

std::vector<char> XmlText(const char* data, size_t size) {
  std::vector<char> text;
  text.reserve(size + 4);
  for (size_t i = 0; i < size && data[i] != '\0'; ++i) {
    if (data[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < size && data[i + 1] == '\n') ++i;
    } else {
      text.push_back(data[i]);
    }
  }
  text.insert(text.end(), 4, '\0');
  return text;
}

bool ParseXmlBytes(TiXmlDocument& document, const char* data, size_t size) {
  document.Clear();
  if (size == 0) return false;  // as LoadFile: an empty file
  const std::vector<char> text = XmlText(data, size);
  if (XmlNestingBound(text.data()) > kMaxXmlNesting) return false;
  document.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
  return !document.Error();
}
