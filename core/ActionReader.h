#pragma once

#include <cstdint>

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
  const char* patchFile = nullptr;  // patch
  // patch, optional: the whole new file, used when the target is neither the
  // version the patch was made for nor the new one, or is missing.
  const char* fullFile = nullptr;
  uint32_t oldCrc = 0;              // patch; 0 when absent or not a number
  uint32_t newCrc = 0;
  // copy, optional: the CRC-32 the shipped file must have (0 when the text
  // is not a number, which a real file may have but a damaged one rarely).
  bool hasCrc = false;
  uint32_t crc = 0;
  // The SHA-256 (hex) of the shipped file: patchFile's or source's, and the
  // fullFile's. A signed package carries them; null when absent.
  const char* sha256 = nullptr;
  const char* fullSha256 = nullptr;
  // The attribute this kind of action needs and lacks, or null.
  const char* missing = nullptr;
};

// The first action of the script's UpdaterScript root, and the one after it.
const TiXmlElement* FirstAction(const TiXmlDocument* script);
const TiXmlElement* NextAction(const TiXmlElement* action);

ScriptAction ReadAction(const TiXmlElement& action);

// How a copy that lacks an attribute is named in the list of files that
// could not be copied.
const char* FailedCopyName(const ScriptAction& copy);
