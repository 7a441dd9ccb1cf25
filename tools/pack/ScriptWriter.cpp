/*
 * Builds an update script as one XML string in memory, header elements first and then one action
 * element after another in the order given. Text that may hold any character passes through
 * XmlAttribute, checksums through CrcAttribute, and hashes through Hash, which drops the whole
 * attribute when its value is empty. Hashes are put in unescaped, so they must be plain hex.
 * Nothing here checks the actions or writes a file; each line ends in CRLF.
 */
#include "tools/pack/ScriptWriter.h"

#include <cstdio>

namespace {

// The hashes of a signed package; nothing for an unsigned one.
std::string Hash(const char* name, const std::string& hex) {
  // The leading space is part of the result, so calls can be chained right after another attribute
  // whether or not any of them yields text.
  return hex.empty() ? std::string() : std::string(" ") + name + "=\"" + hex + "\"";
}

}  // namespace

std::string CrcAttribute(uint32_t value) {
  // "0x", 8 digits and the terminator take 11 of the 16 bytes. The zero padding keeps the width
  // fixed: 0x1A2B becomes 0x00001a2b.
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string XmlAttribute(const std::string& text) {
  std::string escaped;
  // One pass over the source, so the "&" of an entity just added is not escaped again: a&b gives
  // a&amp;b. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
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

std::string WriteScript(const ScriptHeader& header, const std::vector<PackAction>& actions) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<UpdaterScript>\r\n";
  if (!header.language.empty())
    xml += "  <language id=\"" + XmlAttribute(header.language) + "\"/>\r\n";
  if (header.release)
    xml += "  <release name=\"" + XmlAttribute(header.release->name) + "\" order=\"" +
           std::to_string(header.release->order) + "\"/>\r\n";
  if (!header.locSha256.empty()) xml += "  <loc sha256=\"" + header.locSha256 + "\"/>\r\n";
  for (const PackAction& action : actions) {
    const std::string target = XmlAttribute(action.target);
    const std::string fullFile =
        action.fullFile.empty() ? std::string()
                                : " fullFile=\"" + XmlAttribute(action.fullFile) + "\"";
    switch (action.kind) {
      case PackAction::Kind::Patch:
        // An empty list does not come here either: it would take the form below and give an action
        // without children, so callers must supply at least one version.
        if (action.versions.size() == 1) {
          // One old version: the form every updater reads.
          const PatchVersion& version = action.versions.front();
          xml += "  <action type=\"patch\" target=\"" + target + "\" patchFile=\"" +
                 XmlAttribute(version.file) + "\"" + fullFile + " oldCrc=\"" +
                 CrcAttribute(version.oldCrc) + "\" newCrc=\"" + CrcAttribute(action.newCrc) + "\"" +
                 Hash("newSha256", action.newSha256) + Hash("sha256", version.sha256) +
                 Hash("fullSha256", action.fullSha256) + "/>\r\n";
          break;
        }
        // What belongs to the new file stays on the action, as every old version leads to the same
        // result; each child carries only its own old checksum, patch and patch hash.
        xml += "  <action type=\"patch\" target=\"" + target + "\" newCrc=\"" +
               CrcAttribute(action.newCrc) + "\"" + Hash("newSha256", action.newSha256) + fullFile +
               Hash("fullSha256", action.fullSha256) + ">\r\n";
        for (const PatchVersion& version : action.versions)
          xml += "    <from oldCrc=\"" + CrcAttribute(version.oldCrc) + "\" patchFile=\"" +
                 XmlAttribute(version.file) + "\"" + Hash("sha256", version.sha256) + "/>\r\n";
        xml += "  </action>\r\n";
        break;
      case PackAction::Kind::Copy:
        // crc and sha256 describe the target's content even when the shipped file is compressed;
        // packedSha256, of the shipped bytes, is considered only with compression.
        xml += "  <action type=\"copy\" source=\"" + XmlAttribute(action.file) + "\" target=\"" +
               target + "\" crc=\"" + CrcAttribute(action.newCrc) + "\"" + Hash("sha256", action.sha256) +
               (action.compression ? " compression=\"zstd\"" + Hash("packedSha256", action.packedSha256)
                                   : std::string()) +
               "/>\r\n";
        break;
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
