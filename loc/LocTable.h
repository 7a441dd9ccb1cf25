#pragma once

#include <cstddef>
#include <memory>

class TiXmlDocument;

// The table of localised messages as Loc.xml holds it: plain C++, no Win32,
// so the table's fuzzer runs it natively. The Localiser adds the language
// markers and the log.
class LocTable {
 public:
  LocTable();
  ~LocTable();

  // False when the file cannot be read, does not parse or nests too deep;
  // what was parsed before an error still answers lookups.
  bool Load(const char* path);
  bool Parse(const char* data, size_t size);
  void Release();

  // The UTF-8 text of the message in that language, else in English; null
  // when neither has one.
  const char* Find(const char* id, const char* language) const;

 private:
  std::unique_ptr<TiXmlDocument> document_;
};
