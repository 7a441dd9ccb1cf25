// libFuzzer target for Loc.xml: the bytes are loaded as the updater loads its
// message table, every message (and the one the program asks for) is looked
// up in each language, and the text is converted to UTF-16 as for a box.
#include <tinyxml.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/XmlDepth.h"
#include "core/LocTable.h"
#include "platform/Utf8.h"
#include "core/XmlLoad.h"

namespace {

const char* const kLanguages[] = {"english", "french", "german", "italian", "spanish", "klingon"};
// Lookups grow with entries times languages; the first entries are enough.
constexpr int kEntriesLookedUp = 16;

void Check(bool condition) {
  if (!condition) abort();
}

void LookUpEverywhere(const LocTable& table, const char* id) {
  for (const char* language : kLanguages) {
    const WideText text = Utf8ToWide(table.Find(id, language));
    // Always terminated. (A value past U+10FFFF keeps its low 16 bits, as
    // the decoder documents, and may cut the text short: no memory fault.)
    Check(text.Size() >= 1 && text[text.Size() - 1] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::vector<char> text = XmlText(bytes, size);
  const size_t bound = XmlNestingBound(text.data());

  // The ids come from a direct parse, which also checks the nesting scan.
  TiXmlDocument direct;
  direct.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
  Check(bound >= ElementDepth(direct));

  LocTable table;
  const bool loaded = table.Parse(bytes, size);
  if (bound > kMaxXmlNesting) Check(!loaded);

  LookUpEverywhere(table, "NotLaunchedAsAdmin");
  int entries = 0;
  if (const TiXmlElement* root = direct.FirstChildElement("loctab")) {
    for (const TiXmlElement* entry = root->FirstChildElement("loc");
         entry != nullptr && entries < kEntriesLookedUp;
         entry = entry->NextSiblingElement("loc"), ++entries) {
      if (const char* id = entry->Attribute("id")) LookUpEverywhere(table, id);
    }
  }
  return 0;
}
