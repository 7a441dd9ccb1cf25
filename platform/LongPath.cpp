/*
 * Puts a path into the extended-length form by its shape alone, asking the system nothing:
 * prefixed paths pass through, drive and share paths gain a prefix, the rest is refused.
 */
#include "platform/LongPath.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

bool ExtendedLengthPath(const std::u16string& absolute, std::u16string& extended) {
  if (absolute.compare(0, 4, u"\\\\?\\") == 0) {
    extended = absolute;
    // The bare prefix names nothing, so it fails, though `extended` is already written.
    return absolute.size() > 4;
  }
  std::u16string path = absolute;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && path[2] == u'\\') {
    extended = u"\\\\?\\" + path;
    return true;
  }
  // A share needs its server's and its share's names.
  if (path.size() >= 5 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'.' &&
      path[2] != u'?' && !IsSeparator(path[2])) {
    // In "\\server\share" this finds index 8; "\\server\" then fails, as no share name follows.
    const size_t serverEnd = path.find(u'\\', 2);
    if (serverEnd == std::u16string::npos || serverEnd + 1 >= path.size() ||
        path[serverEnd + 1] == u'\\')
      return false;
    extended = u"\\\\?\\UNC\\" + path.substr(2);
    return true;
  }
  return false;
}
