#include "loc/Localiser.h"

#include <windows.h>

#include <tinyxml.h>

#include "app/ProgressWindow.h"
#include "loc/AsciiCase.h"
#include "loc/Utf8.h"

Localiser g_localiser;

namespace {

// Checked in this order; the last marker found decides.
const char* const kMarkerLanguages[] = {"english", "french", "german", "italian", "spanish"};

bool AttributeEquals(const TiXmlElement* element, const char* name, const char* value) {
  const char* attribute = element->Attribute(name);
  return attribute != nullptr && AsciiEqualsIgnoreCase(attribute, value);
}

// The text of the entry's first translation for the language; none when that
// translation has no text or there is no translation.
const char* FindTranslation(const TiXmlElement* entry, const char* language) {
  for (const TiXmlElement* trans = entry->FirstChildElement("trans"); trans != nullptr;
       trans = trans->NextSiblingElement("trans")) {
    if (AttributeEquals(trans, "language", language)) return trans->Attribute("text");
  }
  return nullptr;
}

}  // namespace

Localiser::Localiser() = default;
Localiser::~Localiser() = default;

bool Localiser::Load() {
  currentLanguage_ = "english";
  document_ = std::make_unique<TiXmlDocument>("Loc.xml");
  if (!document_->LoadFile()) g_progressWindow.Log("Could not load '%s'\r\n", "Loc.xml");
  return true;
}

void Localiser::DetectLanguage(const std::string& installPath) {
  for (const char* language : kMarkerLanguages) {
    const std::string marker = installPath + "\\" + language + ".txt";
    if (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
      currentLanguage_ = language;
      g_progressWindow.Log("Language set to '%s'\r\n", currentLanguage_.c_str());
    }
  }
}

void Localiser::SetLanguage(const char* language) {
  currentLanguage_ = language;
  g_progressWindow.Log("Language set to '%s'\r\n", currentLanguage_.c_str());
}

WideText Localiser::Lookup(const char* id) const {
  if (document_ == nullptr) return WideText();
  const TiXmlElement* table = document_->FirstChildElement("loctab");
  if (table == nullptr) return WideText();

  const TiXmlElement* entry = table->FirstChildElement("loc");
  while (entry != nullptr && !AttributeEquals(entry, "id", id)) {
    entry = entry->NextSiblingElement("loc");
  }
  if (entry == nullptr) return WideText();

  const char* text = FindTranslation(entry, currentLanguage_.c_str());
  if (text == nullptr) text = FindTranslation(entry, "english");
  return Utf8ToWide(text);
}

void Localiser::Release() { document_.reset(); }
