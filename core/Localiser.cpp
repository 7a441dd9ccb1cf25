#include "core/Localiser.h"

#include <vector>

#include "core/FileContent.h"
#include "core/Holders.h"

namespace {

const char kTableFile[] = "Loc.xml";

// Checked in this order; the last marker found decides.
const char* const kMarkerLanguages[] = {"english", "french", "german", "italian", "spanish"};

bool IsNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The parameter "{name}" that starts at `at`, or empty when there is none.
std::string ParameterAt(const std::string& text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && IsNameCharacter(text[end])) ++end;
  if (end == at + 1 || end >= text.size() || text[end] != '}') return std::string();
  return text.substr(at + 1, end - at - 1);
}

bool Listed(const char* const* parameters, const std::string& name) {
  for (const char* const* p = parameters; *p != nullptr; ++p)
    if (name == *p) return true;
  return false;
}

// Every "{" opens one of the message's parameters, and each is used.
bool MatchesParameters(const std::string& text, const MessageInfo& info) {
  std::vector<std::string> used;
  for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
    const std::string name = ParameterAt(text, at);
    if (name.empty() || !Listed(info.parameters, name)) return false;
    used.push_back(name);
  }
  for (const char* const* p = info.parameters; *p != nullptr; ++p) {
    bool found = false;
    for (const std::string& name : used) found = found || name == *p;
    if (!found) return false;
  }
  return true;
}

// Line breaks stay: a box's text has paragraphs.
std::string ShownTableText(const std::string& text) {
  std::string shown;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    shown += ShownForeignText(text.substr(start, end - start), std::string::npos);
    if (end == std::string::npos) return shown;
    shown += '\n';
    start = end + 1;
  }
}

std::string Filled(const std::string& text, std::initializer_list<MessageValue> values) {
  std::string filled;
  size_t at = 0;
  while (at < text.size()) {
    const std::string name = text[at] == '{' ? ParameterAt(text, at) : std::string();
    const MessageValue* value = nullptr;
    for (const MessageValue& candidate : values)
      if (!name.empty() && name == candidate.name) value = &candidate;
    if (value == nullptr) {
      filled += text[at++];
      continue;
    }
    filled += value->value;
    at += name.size() + 2;
  }
  return filled;
}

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
    // Anything by that name counts, even a folder. With english.txt and german.txt both present,
    // two lines are logged and German stays.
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


std::string Localiser::English(Message message, std::initializer_list<MessageValue> values) {
  return Filled(InfoOf(message).english, values);
}

std::string Localiser::Text(Message message, std::initializer_list<MessageValue> values) const {
  const MessageInfo& info = InfoOf(message);
  const char* found = table_.Find(info.id, currentLanguage_.c_str());
  if (found == nullptr || *found == 0) return English(message, values);
  const std::string text = ShownTableText(found);
  if (MatchesParameters(text, info)) return Filled(text, values);
  if (!mismatchLogged_[static_cast<size_t>(message)]) {
    mismatchLogged_[static_cast<size_t>(message)] = true;
    reporter_.Log("The '%s' text of '%s' in '%s' does not have the message's parameters: the "
                  "built-in English text is shown\r\n",
                  currentLanguage_.c_str(), info.id, kTableFile);
  }
  return English(message, values);
}
