#pragma once

#include <cstdint>
#include <vector>

#include "core/OldVersions.h"

class TiXmlDocument;
class TiXmlElement;

// What the interpreter reads from one <action> of the update script, before
// any file is touched.
enum class ActionKind {
  Untyped,  // no 'type' attribute: skipped
  Patch,
  Copy,
  Delete,   // a delete under the game's folder in application data
  DeleteInstalled,  // a delete of a file in the install folder
  Ignored,  // another type, or a delete with another folder: nothing to do
};

struct ScriptAction {
  ActionKind kind = ActionKind::Untyped;
  const char* target = nullptr;
  const char* source = nullptr;     // copy
  // patch: the old versions it brings up. The action's own oldCrc, patchFile
  // and sha256 are the first (an action without them, a <from> or a fullFile
  // has one of CRC 0 and no patch file, as it always had); each <from> child
  // adds one.
  std::vector<OldVersion> versions;
  // patch, optional: the whole new file, used when the target is at none of
  // the versions nor the new one, or is missing.
  const char* fullFile = nullptr;
  uint32_t newCrc = 0;              // patch; 0 when absent or not a number
  // patch: the SHA-256 (hex) of the new version; a signed package carries it.
  const char* newSha256 = nullptr;
  // copy, optional: the CRC-32 the shipped file must have (0 when the text
  // is not a number, which a real file may have but a damaged one rarely).
  bool hasCrc = false;
  uint32_t crc = 0;
  // The SHA-256 (hex) of the shipped file: the copy's source, and the patch's
  // fullFile (each version carries its patch file's). A signed package
  // carries them; null when absent.
  const char* sha256 = nullptr;
  const char* fullSha256 = nullptr;
  // copy, optional: how the shipped file is coded ("zstd": one or more zstd
  // frames, decoded while copied; crc and sha256 are then of the decoded
  // bytes), and the SHA-256 (hex) of the shipped, coded bytes. Null for a
  // file shipped as it is.
  const char* compression = nullptr;
  const char* packedSha256 = nullptr;
  // The attribute this kind of action needs and lacks, or null.
  const char* missing = nullptr;
};

// The first action of the script's UpdaterScript root, and the one after it.
const TiXmlElement* FirstAction(const TiXmlDocument* script);
const TiXmlElement* NextAction(const TiXmlElement* action);

ScriptAction ReadAction(const TiXmlElement& action);

// The SHA-256 that a copy's shipped file must have: packedSha256 for a coded
// one, sha256 for one shipped as it is.
inline const char* ShippedSha256(const ScriptAction& copy) {
  return copy.compression != nullptr ? copy.packedSha256 : copy.sha256;
}

// How a copy that lacks an attribute is named in the list of files that
// could not be copied.
const char* FailedCopyName(const ScriptAction& copy);
