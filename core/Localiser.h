#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/LocTable.h"
#include "core/Messages.h"
#include "core/Reporter.h"
#include "core/Sha256.h"

// A parameter's value, put into a text as it is: never read for "{...}" again.
struct MessageValue {
  const char* name;
  std::string value;
};

// The table of localised messages (Loc.xml) and the current language.
class Localiser {
 public:
  Localiser(FileSystem& files, Reporter& reporter) : files_(files), reporter_(reporter) {}

  // From the updater's folder; a table that cannot be loaded is logged, and
  // every text is then the built-in English one.
  void Load();
  // The SHA-256 of Loc.xml as it was read; false when there was none to read.
  bool TableDigest(Sha256Digest& digest) const {
    digest = digest_;
    return read_;
  }
  // Every text from now on is the built-in English one.
  void DropTable() { table_.Clear(); }
  // The language markers in the install folder; the last one found decides.
  void DetectLanguage(const std::string& installPath);
  void SetLanguage(const char* language);

  // The message in the current language, in UTF-8, its parameters filled in.
  // The table's text is another program's words: its control characters
  // (but line breaks) are shown as escapes, and one that is empty or whose
  // parameters are not the message's own gives way to the built-in English
  // text (the latter logged once per message).
  std::string Text(Message message, std::initializer_list<MessageValue> values = {}) const;
  // The built-in English text, its parameters filled in.
  static std::string English(Message message, std::initializer_list<MessageValue> values = {});

  const std::string& CurrentLanguage() const { return currentLanguage_; }

 private:
  FileSystem& files_;
  Reporter& reporter_;
  LocTable table_;
  bool read_ = false;
  Sha256Digest digest_{};
  std::string currentLanguage_ = "english";
  mutable std::vector<bool> mismatchLogged_ = std::vector<bool>(kMessageCount, false);
};

// A status line in the player's words, with the same in English beside it.
inline void SayStatus(Reporter& reporter, const Localiser* localiser, Message message,
                      std::initializer_list<MessageValue> values = {}) {
  reporter.Status(localiser != nullptr ? localiser->Text(message, values)
                                       : Localiser::English(message, values),
                  Localiser::English(message, values));
}

// The player's words where a run may have no table at all (an action run on
// its own): null speaks the built-in English.
inline std::string Said(const Localiser* localiser, Message message,
                        std::initializer_list<MessageValue> values = {}) {
  return localiser != nullptr ? localiser->Text(message, values)
                              : Localiser::English(message, values);
}
