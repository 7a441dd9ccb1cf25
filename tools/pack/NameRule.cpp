#include "tools/pack/NameRule.h"

#include <cstring>

#include "core/TargetPath.h"

const char* PackNameProblem(const std::string& relative) {
  // The updater hands targets to the narrow Windows calls, which read them in
  // the player's code page: only ASCII means the same file on every machine.
  for (const char c : relative) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return "is not plain ASCII (the updater's paths are narrow code-page strings)";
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
