#pragma once

#include <cstddef>
#include <memory>

class TiXmlDocument;

// The table of localised messages as Loc.xml holds it. The Localiser adds
// the file, the language markers and the log.
class LocTable {
 public:
  LocTable();
  ~LocTable();

  // False when the bytes do not parse or nest too deep; what was parsed
  // before an error still answers lookups.
  bool Parse(const char* data, size_t size);

  // Forgets the table: every lookup then finds nothing.
  void Clear();

  // The UTF-8 text of the message in that language, else in English; null
  // when neither has one.
  const char* Find(const char* id, const char* language) const;

 private:
  std::unique_ptr<TiXmlDocument> document_;
};
