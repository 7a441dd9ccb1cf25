#pragma once

#include <string>

#include "core/FileSystem.h"
#include "core/LocTable.h"
#include "core/Reporter.h"
#include "core/Sha256.h"
#include "platform/WideText.h"

// The table of localised messages (Loc.xml) and the current language.
class Localiser {
 public:
  Localiser(FileSystem& files, Reporter& reporter) : files_(files), reporter_(reporter) {}

  // From the updater's folder; a table that cannot be loaded is logged, and
  // every lookup then finds nothing.
  void Load();
  // The SHA-256 of Loc.xml as it was read; false when there was none to read.
  bool TableDigest(Sha256Digest& digest) const {
    digest = digest_;
    return read_;
  }
  // Every lookup from now on finds nothing: the callers' built-in English
  // texts are shown instead of the table's.
  void DropTable() { table_.Clear(); }
  // The language markers in the install folder; the last one found decides.
  void DetectLanguage(const std::string& installPath);
  void SetLanguage(const char* language);
  // Empty when neither the language nor English has the message.
  WideText Lookup(const char* id) const;

  const std::string& CurrentLanguage() const { return currentLanguage_; }

 private:
  FileSystem& files_;
  Reporter& reporter_;
  LocTable table_;
  bool read_ = false;
  Sha256Digest digest_{};
  std::string currentLanguage_ = "english";
};
