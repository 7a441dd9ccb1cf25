#include "core/Localiser.h"

#include <vector>

#include "core/FileContent.h"
#include "platform/Utf8.h"

namespace {

const char kTableFile[] = "Loc.xml";

// Checked in this order; the last marker found decides.
const char* const kMarkerLanguages[] = {"english", "french", "german", "italian", "spanish"};

}  // namespace

void Localiser::Load() {
  currentLanguage_ = "english";
  std::vector<char> bytes;
  // What was parsed before an error still answers lookups.
  const bool read = ReadWholeFile(files_, kTableFile, bytes);
  read_ = read;
  if (read) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    digest_ = hash.Finish();
  }
  const bool parsed = table_.Parse(bytes.data(), bytes.size());
  if (!read || !parsed) reporter_.Log("Could not load '%s'\r\n", kTableFile);
}

void Localiser::DetectLanguage(const std::string& installPath) {
  for (const char* language : kMarkerLanguages) {
    if (files_.Kind(installPath + "\\" + language + ".txt") != PathKind::Missing) {
      currentLanguage_ = language;
      reporter_.Log("Language set to '%s'\r\n", currentLanguage_.c_str());
    }
  }
}

void Localiser::SetLanguage(const char* language) {
  currentLanguage_ = language;
  reporter_.Log("Language set to '%s'\r\n", currentLanguage_.c_str());
}

WideText Localiser::Lookup(const char* id) const {
  return Utf8ToWide(table_.Find(id, currentLanguage_.c_str()));
}
