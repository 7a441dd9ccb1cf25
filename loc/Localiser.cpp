/*
 * Turns message ids into UTF-16 text in the current language, using the table read from Loc.xml.
 * Load has to run before DetectLanguage or SetLanguage, because it puts the language back to
 * English. A table that cannot be loaded is only logged, and Load still returns true.
 */
#include "loc/Localiser.h"

#include <windows.h>

#include "app/ProgressWindow.h"
#include "loc/Utf8.h"

Localiser g_localiser;

namespace {

// Checked in this order; the last marker found decides.
const char* const kMarkerLanguages[] = {"english", "french", "german", "italian", "spanish"};

}  // namespace

Localiser::Localiser() = default;
Localiser::~Localiser() = default;

bool Localiser::Load() {
  currentLanguage_ = "english";
  if (!table_.Load("Loc.xml")) g_progressWindow.Log("Could not load '%s'\r\n", "Loc.xml");
  return true;
}

void Localiser::DetectLanguage(const std::string& installPath) {
  // With both french.txt and german.txt in the folder, both are logged and German stays.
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
  return Utf8ToWide(table_.Find(id, currentLanguage_.c_str()));
}

void Localiser::Release() { table_.Release(); }
