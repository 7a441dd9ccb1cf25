/*
 * Walks the action elements under the script's UpdaterScript root and turns one at a time into a
 * plain ScriptAction, touching no file. A caller steps with FirstAction and NextAction until null
 * and passes each element to ReadAction. The strings in the result point into the TinyXML
 * document, so that document must outlive the action and stay unchanged.
 */
#include "core/ActionReader.h"

#include <tinyxml.h>

#include "core/AsciiCase.h"
#include "core/CrcText.h"

// A null script or one without the root gives null, just like a root without actions, so callers
// can't tell these apart here.
const TiXmlElement* FirstAction(const TiXmlDocument* script) {
  const TiXmlElement* root = script ? script->FirstChildElement("UpdaterScript") : nullptr;
  return root ? root->FirstChildElement("action") : nullptr;
}

const TiXmlElement* NextAction(const TiXmlElement* action) {
  return action->NextSiblingElement("action");
}

namespace {

OldVersion VersionOf(const TiXmlElement& element) {
  OldVersion version;
  version.oldCrc = ParseCrcAttribute(element.Attribute("oldCrc"));
  version.patchFile = element.Attribute("patchFile");
  version.sha256 = element.Attribute("sha256");
  return version;
}

// Appends the action's own version before those of its from children, in document order: an oldCrc
// plus two from elements gives three versions, a fullFile alone gives none.
void ReadVersions(const TiXmlElement& element, ScriptAction& action) {
  const bool ownVersion = element.Attribute("oldCrc") != nullptr ||
                          element.Attribute("patchFile") != nullptr ||
                          element.Attribute("sha256") != nullptr;
  const TiXmlElement* from = element.FirstChildElement("from");
  // An action naming nothing to patch from still means what it always did:
  // the version of CRC 0, without a patch file.
  if (ownVersion || (from == nullptr && action.fullFile == nullptr))
    action.versions.push_back(VersionOf(element));
  for (; from != nullptr; from = from->NextSiblingElement("from"))
    action.versions.push_back(VersionOf(*from));
}

}  // namespace

ScriptAction ReadAction(const TiXmlElement& element) {
  ScriptAction action;
  const char* type = element.Attribute("type");
  // Leaves the kind Untyped and the target unread.
  if (type == nullptr) return action;
  action.target = element.Attribute("target");

  if (AsciiEqualsIgnoreCase(type, "patch")) {
    action.kind = ActionKind::Patch;
    action.fullFile = element.Attribute("fullFile");
    action.newCrc = ParseCrcAttribute(element.Attribute("newCrc"));
    action.newSha256 = element.Attribute("newSha256");
    action.fullSha256 = element.Attribute("fullSha256");
    // Has to follow the reading of fullFile, which ReadVersions tests to decide whether an action
    // without versions gets the CRC 0 one.
    ReadVersions(element, action);
    if (action.target == nullptr) action.missing = "target";
  } else if (AsciiEqualsIgnoreCase(type, "copy")) {
    action.kind = ActionKind::Copy;
    action.source = element.Attribute("source");
    action.sha256 = element.Attribute("sha256");
    action.compression = element.Attribute("compression");
    action.packedSha256 = element.Attribute("packedSha256");
    if (const char* crc = element.Attribute("crc")) {
      action.hasCrc = true;
      action.crc = ParseCrcAttribute(crc);
    }
    // Only one name is kept, so a copy lacking both attributes reports source.
    if (action.source == nullptr)
      action.missing = "source";
    else if (action.target == nullptr)
      action.missing = "target";
  } else if (AsciiEqualsIgnoreCase(type, "delete")) {
    const char* folder = element.Attribute("folder");
    if (folder != nullptr && AsciiEqualsIgnoreCase(folder, "appdata")) {
      action.kind = ActionKind::Delete;
      if (action.target == nullptr) action.missing = "target";
    } else if (folder != nullptr && AsciiEqualsIgnoreCase(folder, "install")) {
      action.kind = ActionKind::DeleteInstalled;
      if (action.target == nullptr) action.missing = "target";
    } else {
      // Also reached when folder is absent; missing then stays null even without a target.
      action.kind = ActionKind::Ignored;
    }
  } else {
    action.kind = ActionKind::Ignored;
  }
  return action;
}

const char* FailedCopyName(const ScriptAction& copy) {
  if (copy.target != nullptr) return copy.target;
  // A copy naming neither file still has to be listed, by something.
  return copy.source != nullptr ? copy.source : "(a copy action without source or target)";
}
