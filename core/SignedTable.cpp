/*
 * Checks a digest the caller has already computed against the script's first <loc>, giving null or
 * a fixed reason.
 */
#include "core/SignedTable.h"

#include <tinyxml.h>

const char* UnvouchedTable(const TiXmlDocument& script, bool read, const Sha256Digest& digest) {
  const TiXmlElement* root = script.FirstChildElement("UpdaterScript");
  const TiXmlElement* loc = root ? root->FirstChildElement("loc") : nullptr;
  const char* text = loc ? loc->Attribute("sha256") : nullptr;
  // Without a hash, a table that was read is refused.
  if (text == nullptr) return read ? "the signed script names no 'Loc.xml'" : nullptr;
  Sha256Digest expected;
  // Comes before the test of `read`, so a malformed hash is reported even with no table.
  if (!ParseSha256Hex(text, expected))
    return "the signed script's SHA-256 of 'Loc.xml' is not 64 hex digits";
  if (!read) return nullptr;  // nothing to show; said by the table's own load
  // Only the first <loc> is compared; a second one's hash would go unchecked.
  if (loc->NextSiblingElement("loc") != nullptr) return "the signed script names 'Loc.xml' twice";
  return expected == digest ? nullptr : "it is not the one the publisher signed";
}
