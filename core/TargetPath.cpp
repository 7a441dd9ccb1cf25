#include "core/TargetPath.h"

#include <cstring>
#include <string>

#include "core/AsciiCase.h"
#include "core/RunJournal.h"
#include "platform/Utf8.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// COM and LPT take a digit from 0 to 9, or one of the superscripts Windows
// reads as digits (U+00B9, U+00B2, U+00B3).
bool IsPortNumber(const std::string& rest) {
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

// Windows opens these names as devices in any folder and with any extension
// ("nul.txt", "COM1.cfg"); trailing spaces before the extension do not help.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (AsciiEqualsIgnoreCase(base.c_str(), device)) return true;
  if (base.size() < 4) return false;
  const std::string stem = base.substr(0, 3);
  return (AsciiEqualsIgnoreCase(stem.c_str(), "COM") || AsciiEqualsIgnoreCase(stem.c_str(), "LPT")) &&
         IsPortNumber(base.substr(3));
}

// The characters Windows refuses in a name, each with its reason; a drive
// ("C:x" is relative to C:'s current folder) and an alternate stream both
// need the ':'.
const char* ForbiddenCharacter(char c) {
  if (c > 0 && c < 0x20) return "contains a control character";
  switch (c) {
    case ':': return "contains ':'";
    case '<': return "contains '<'";
    case '>': return "contains '>'";
    case '"': return "contains '\"'";
    case '|': return "contains '|'";
    case '?': return "contains '?'";
    case '*': return "contains '*'";
    default: return nullptr;
  }
}

}  // namespace

const char* TargetPathProblem(const char* target) {
  if (target == nullptr || *target == '\0') return "is empty";
  // A name must mean one file only, whatever the player's code page.
  if (!IsValidUtf8(target)) return "is not valid UTF-8";
  // A leading separator is the root of the drive, "\\server", "\\?\" or "\\.\".
  if (IsSeparator(target[0])) return "begins at a root, a network share or a device";
  for (const char* c = target; *c != '\0'; ++c)
    if (const char* problem = ForbiddenCharacter(*c)) return problem;

  int depth = 0;
  std::string component;
  for (const char* c = target;; ++c) {
    if (*c != '\0' && !IsSeparator(*c)) {
      component += *c;
      continue;
    }
    if (component == "..") {
      if (--depth < 0) return "climbs out of its folder with '..'";
    } else if (!component.empty() && component != ".") {
      if (IsDeviceName(component)) return "names a device";
      // The updater keeps its journal and the old files of a run there.
      if (depth == 0 && AsciiEqualsIgnoreCase(component.c_str(), kUndoFolder))
        return "lies in the updater's own folder 'TARNUNDO'";
      // Windows drops them, so "keep.txt." would reach "keep.txt" (and ".. " would climb).
      if (component.back() == '.' || component.back() == ' ')
        return "has a name ending in a dot or a space";
      ++depth;
    }
    if (*c == '\0') break;
    component.clear();
  }
  // The last step must be a name: "data\", "." or "data\.." name a folder.
  if (component.empty() || component == "." || component == ".." || depth == 0)
    return "does not name a file";
  return nullptr;
}
