#include "tools/pack/NameRule.h"

#include <cstring>

#include "core/TargetPath.h"
#include "core/Utf8.h"
#include "tools/pack/Unicode.h"

namespace {

std::u32string CodePoints(const std::u16string& units) {
  std::u32string codes;
  for (size_t at = 0; at < units.size(); ++at) {
    const char16_t unit = units[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size()) {
      codes += char32_t(0x10000 + ((unit - 0xD800) << 10) + (units[++at] - 0xDC00));
    } else {
      codes += unit;
    }
  }
  return codes;
}

std::string Utf8(const std::u32string& codes) {
  std::u16string units;
  for (const char32_t code : codes) {
    if (code < 0x10000) {
      units += char16_t(code);
    } else {
      units += char16_t(0xD800 + ((code - 0x10000) >> 10));
      units += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  std::string text;
  Utf16ToUtf8(units, text);
  return text;
}

}  // namespace

const char* PackNameProblem(const std::string& relative) {
  // The script is UTF-8, and so is every path the updater hands to Windows.
  if (!IsValidUtf8(relative)) return "is not valid UTF-8, which no update script can name";
  for (const char c : relative) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "holds a control character";
    // Windows refuses these in names; a backslash would split the name in two.
    if (strchr("<>:\"|?*\\", c) != nullptr) return "holds a character Windows refuses in names";
  }
  // Windows drops a trailing dot or space, so the name would mean another file.
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find('/', start);
    const std::string part = relative.substr(start, end == std::string::npos ? end : end - start);
    const bool dots = part == "." || part == "..";  // the target rule's to judge
    if (!part.empty() && !dots && (part.back() == '.' || part.back() == ' '))
      return "has a part ending in a dot or a space, which Windows drops";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return TargetPathProblem(ScriptPath(relative).c_str());
}

std::string ScriptPath(const std::string& relative) {
  std::string path = relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string WindowsNameKey(const std::string& name) {
  std::u16string units;
  if (!Utf8ToUtf16(name, units)) return name;
  // Unit by unit: the halves of a pair have no uppercase and stay as they are.
  for (char16_t& unit : units) unit = char16_t(SimpleUppercase(unit));
  std::string key;
  Utf16ToUtf8(units, key);
  return key;
}

std::string LookAlikeKey(const std::string& name) {
  std::u16string units;
  if (!Utf8ToUtf16(name, units)) return name;
  std::u32string codes = CanonicalDecomposition(CodePoints(units));
  for (char32_t& code : codes) code = SimpleUppercase(code);
  return Utf8(codes);
}
