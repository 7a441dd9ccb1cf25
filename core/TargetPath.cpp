#include "core/TargetPath.h"

#include <cstring>
#include <string>

#include "core/AsciiCase.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows opens these names as devices in any folder and with any extension
// ("nul.txt", "COM1.cfg"); trailing spaces before the extension do not help.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (AsciiEqualsIgnoreCase(base.c_str(), device)) return true;
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    const std::string stem = base.substr(0, 3);
    return AsciiEqualsIgnoreCase(stem.c_str(), "COM") || AsciiEqualsIgnoreCase(stem.c_str(), "LPT");
  }
  return false;
}

}  // namespace

const char* TargetPathProblem(const char* target) {
  if (target == nullptr || *target == '\0') return "is empty";
  // A leading separator is the root of the drive, "\\server", "\\?\" or "\\.\".
  if (IsSeparator(target[0])) return "begins at a root, a network share or a device";
  // A drive ("C:x" is relative to C:'s current folder) or an alternate stream.
  if (strchr(target, ':') != nullptr) return "contains ':'";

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
