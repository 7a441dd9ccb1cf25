#include "tools/pack/NameRule.h"

#include "core/TargetPath.h"
#include "platform/Utf8.h"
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
  // The script's separator: a name holding one would be two steps there (a
  // folder that Linux calls "a\b" cannot be named at all).
  if (relative.find('\\') != std::string::npos) return "contains '\\', the script's separator";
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
