#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One action of the update script; paths as the script writes them
// (backslashes).
struct PackAction {
  enum class Kind { Patch, Copy, DeleteInstalled, DeleteAppData } kind = Kind::Copy;
  std::string target;
  std::string file;  // the patch file or the whole file, relative to the updater's folder
  std::string fullFile;  // patch, optional: the whole new file, for a target that cannot be patched
  uint32_t oldCrc = 0;
  uint32_t newCrc = 0;  // patch: the patched file's; copy: the shipped file's, as its crc
  // Signed packages: the SHA-256 (hex) of `file` and of `fullFile`; empty: not written.
  std::string sha256, fullSha256;
};

// The whole UpdaterScript.xml: the language element when `language` is not
// empty, then the actions in the order given.
std::string WriteScript(const std::string& language, const std::vector<PackAction>& actions);

// Text for a double-quoted XML attribute.
std::string XmlAttribute(const std::string& text);
