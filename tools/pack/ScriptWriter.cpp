/*
 * Builds the update script as one string in memory. WriteScript goes through the actions in order
 * and appends an element for each, with paths escaped by XmlAttribute and checksums formatted by
 * Crc. Hash adds its attribute only where a digest is present, so digests must be filled in before
 * the script is written.
 */
#include "tools/pack/ScriptWriter.h"

#include <cstdio>

namespace {

// Pads to eight lowercase digits: 0x1A2B becomes 0x00001a2b. Ten characters and the NUL fit in the
// buffer.
std::string Crc(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// The hashes of a signed package; nothing for an unsigned one.
std::string Hash(const char* name, const std::string& hex) {
  // The leading space belongs to the attribute, so an absent hash leaves no gap in the element.
  return hex.empty() ? std::string() : std::string(" ") + name + "=\"" + hex + "\"";
}

}  // namespace

// One pass into a new string, so the ampersand of an entity just written is not escaped again.
// Other bytes pass through unchanged; the script declares UTF-8, so the text must already be in
// it.
std::string XmlAttribute(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string WriteScript(const std::string& language, const std::vector<PackAction>& actions) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<UpdaterScript>\r\n";
  if (!language.empty()) xml += "  <language id=\"" + XmlAttribute(language) + "\"/>\r\n";
  for (const PackAction& action : actions) {
    const std::string target = XmlAttribute(action.target);
    switch (action.kind) {
      case PackAction::Kind::Patch:
        xml += "  <action type=\"patch\" target=\"" + target + "\" patchFile=\"" +
               XmlAttribute(action.file) + "\"" +
               (action.fullFile.empty() ? std::string()
                                        : " fullFile=\"" + XmlAttribute(action.fullFile) + "\"") +
               " oldCrc=\"" + Crc(action.oldCrc) + "\" newCrc=\"" +
               Crc(action.newCrc) + "\"" + Hash("sha256", action.sha256) +
               Hash("fullSha256", action.fullSha256) + "/>\r\n";
        break;
      case PackAction::Kind::Copy:
        xml += "  <action type=\"copy\" source=\"" + XmlAttribute(action.file) + "\" target=\"" +
               target + "\" crc=\"" + Crc(action.newCrc) + "\"" + Hash("sha256", action.sha256) +
               "/>\r\n";
        break;
      // Deletions ship no file and so carry no checksum or hash; only the folder attribute tells
      // the two kinds apart.
      case PackAction::Kind::DeleteInstalled:
        xml += "  <action type=\"delete\" folder=\"install\" target=\"" + target + "\"/>\r\n";
        break;
      case PackAction::Kind::DeleteAppData:
        xml += "  <action type=\"delete\" folder=\"appdata\" target=\"" + target + "\"/>\r\n";
        break;
    }
  }
  return xml + "</UpdaterScript>\r\n";
}
