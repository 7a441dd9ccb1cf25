#include "core/LocTable.h"

#include <tinyxml.h>

#include "core/AsciiCase.h"
#include "core/XmlLoad.h"

namespace {

bool AttributeEquals(const TiXmlElement* element, const char* name, const char* value) {
  const char* attribute = element->Attribute(name);
  return attribute != nullptr && AsciiEqualsIgnoreCase(attribute, value);
}

// The text of the entry's first translation for the language; none when that
// translation has no text or there is no translation.
const char* FindTranslation(const TiXmlElement* entry, const char* language) {
  for (const TiXmlElement* trans = entry->FirstChildElement("trans"); trans != nullptr;
       trans = trans->NextSiblingElement("trans")) {
    // The first match decides even without a text attribute; Find then turns to English.
    if (AttributeEquals(trans, "language", language)) return trans->Attribute("text");
  }
  return nullptr;
}

}  // namespace

LocTable::LocTable() = default;
LocTable::~LocTable() = default;

void LocTable::Clear() { document_.reset(); }

bool LocTable::Parse(const char* data, size_t size) {
  // The old document goes before the new bytes are parsed, so a failed reload does not bring the
  // earlier table back.
  document_ = std::make_unique<TiXmlDocument>();
  return ParseXmlBytes(*document_, data, size);
}

const char* LocTable::Find(const char* id, const char* language) const {
  if (document_ == nullptr) return nullptr;
  const TiXmlElement* table = document_->FirstChildElement("loctab");
  if (table == nullptr) return nullptr;

  const TiXmlElement* entry = table->FirstChildElement("loc");
  while (entry != nullptr && !AttributeEquals(entry, "id", id)) {
    entry = entry->NextSiblingElement("loc");
  }
  if (entry == nullptr) return nullptr;

  const char* text = FindTranslation(entry, language);
  // The fallback stays within the same entry; a later entry with the same id is not consulted.
  return text != nullptr ? text : FindTranslation(entry, "english");
}
