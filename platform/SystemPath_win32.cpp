/*
 * Carries paths and messages between the program's UTF-8 and the system's UTF-16. Inward, a path
 * is decoded strictly, made absolute by the system and only then prefixed; any step that fails
 * ends the conversion. Outward, nothing is refused: broken surrogates are replaced, so there is
 * always text to log.
 */
#include "platform/SystemPath.h"

#include <windows.h>

#include <vector>

#include "platform/LongPath.h"
#include "platform/Utf8.h"

namespace {

// wchar_t is 16 bits on Windows, so copying unit by unit in either direction loses nothing.
std::u16string Units(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring Wide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

}  // namespace

bool ToSystemPath(const std::string& utf8, std::wstring& path) {
  std::u16string units;
  if (utf8.empty() || !Utf8ToUtf16(utf8, units)) {
    SetLastError(utf8.empty() ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  std::u16string extended;
  // Already in the system's own form: taken as it is.
  if (units.compare(0, 4, u"\\\\?\\") == 0 && ExtendedLengthPath(units, extended)) {
    path = Wide(extended);
    return true;
  }
  // The extended form takes no "." or ".." step: the system's full-path call
  // resolves them first, as the narrow calls always did, and makes a relative
  // path (the updater's own files) absolute against the current folder.
  const std::wstring relative = Wide(units);
  std::vector<wchar_t> full(MAX_PATH + 1);
  // The call returns the length without the terminator when the path fits, but the size needed
  // with it when it does not. A result at or above the buffer's size therefore means "too small",
  // and one retry follows with room to spare.
  DWORD length = GetFullPathNameW(relative.c_str(), DWORD(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(relative.c_str(), DWORD(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return false;
  if (!ExtendedLengthPath(Units(std::wstring(full.data(), length)), extended)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  path = Wide(extended);
  return true;
}

std::string Utf8FromWide(const std::wstring& wide) {
  std::u16string units = Units(wide);
  std::string text;
  // Well-formed text is converted here at once; the repair below runs only after a refusal. The
  // units D800 0041 become U+FFFD and "A", while a true pair is stepped over whole.
  if (!Utf16ToUtf8(units, text)) {
    for (size_t at = 0; at < units.size(); ++at) {
      const bool high = units[at] >= 0xD800 && units[at] <= 0xDBFF;
      const bool paired = high && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
                          units[at + 1] <= 0xDFFF;
      if (paired)
        ++at;
      else if (units[at] >= 0xD800 && units[at] <= 0xDFFF)
        units[at] = 0xFFFD;
    }
    Utf16ToUtf8(units, text);
  }
  return text;
}

std::string FromSystemPath(const std::wstring& path) {
  // Tested before the shorter prefix, which it also begins with; otherwise a share would show as
  // "UNC\server".
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return Utf8FromWide(L"\\\\" + path.substr(8));
  if (path.compare(0, 4, L"\\\\?\\") == 0) return Utf8FromWide(path.substr(4));
  return Utf8FromWide(path);
}

std::string SystemMessage(unsigned long code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length != 0 && message != nullptr) text = Utf8FromWide(std::wstring(message, length));
  // The system allocated this buffer, so it is freed here once its text is copied; an unknown code
  // gives an empty string.
  if (message != nullptr) LocalFree(message);
  return text;
}
