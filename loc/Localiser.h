#pragma once

#include <string>

#include "loc/LocTable.h"
#include "loc/WideText.h"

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
  LocTable table_;
  std::string currentLanguage_;
};

extern Localiser g_localiser;
