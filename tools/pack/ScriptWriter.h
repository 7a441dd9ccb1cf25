#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One old version a patch action brings up: the CRC-32 of that content, the
// patch from it and (signed packages) the patch's SHA-256.
struct PatchVersion {
  uint32_t oldCrc = 0;
  std::string file;
  std::string sha256;
};

// One action of the update script; paths as the script writes them
// (backslashes).
struct PackAction {
  enum class Kind { Patch, Copy, DeleteInstalled, DeleteAppData } kind = Kind::Copy;
  std::string target;
  std::string file;  // copy: the whole file, relative to the updater's folder
  // patch, at least one: one version in the action's own attributes, as
  // every script had it before; several as <from> children.
  std::vector<PatchVersion> versions;
  std::string fullFile;  // patch, optional: the whole new file, for a target that cannot be patched
  uint32_t newCrc = 0;  // patch: the patched file's; copy: the shipped file's, as its crc
  // Signed packages (empty: not written): the SHA-256 (hex) of a copy's
  // `file`, of a patch's `fullFile`, and of a patch's new version.
  std::string sha256, fullSha256, newSha256;
  // copy: `file` is zstd frames of the target's content (crc and sha256 are
  // the decoded content's, always written then), packedSha256 theirs.
  bool compression = false;
  std::string packedSha256;
};

// The release a package brings, written when the publisher names it.
struct ScriptRelease {
  std::string name;
  uint32_t order = 0;
};

// What the script says before its actions: each written only when set.
struct ScriptHeader {
  std::string language;
  std::optional<ScriptRelease> release;
  std::string locSha256;  // signed packages: the shipped Loc.xml's
};

// The whole UpdaterScript.xml: the header's elements, then the actions in the
// order given.
std::string WriteScript(const ScriptHeader& header, const std::vector<PackAction>& actions);

// Text for a double-quoted XML attribute.
std::string XmlAttribute(const std::string& text);

// A checksum as the script writes it: "0x" and 8 lower-case digits.
std::string CrcAttribute(uint32_t crc);
