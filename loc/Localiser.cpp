#include "loc/Localiser.h"

#include <windows.h>

#include <tinyxml.h>

#include "app/ProgressWindow.h"

Localiser g_localiser;

namespace {

const char* const kMarkerLanguages[] = {"english", "french", "german", "italian", "spanish"};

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

WideText Localiser::Lookup(const char*) const {
  // The message table is not read yet: every message is empty.
  return WideText();
}

void Localiser::Release() { document_.reset(); }
