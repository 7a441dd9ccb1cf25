#pragma once

#include <memory>
#include <string>

#include "loc/WideText.h"

class TiXmlDocument;

// The table of localised messages (Loc.xml) and the current language.
class Localiser {
 public:
  Localiser();
  ~Localiser();

  bool Load();
  void DetectLanguage(const std::string& installPath);
  void SetLanguage(const char* language);
  WideText Lookup(const char* id) const;
  void Release();

  const std::string& CurrentLanguage() const { return currentLanguage_; }

 private:
  std::unique_ptr<TiXmlDocument> document_;
  std::string currentLanguage_;
};

extern Localiser g_localiser;
