// The player's words: every message of the shipped table in every language,
// and what a table that does not fit gives way to.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Localiser.h"
#include "core/Messages.h"
#include "tests/support/TestRig.h"

namespace {

const char* const kLanguages[] = {"english", "french", "german", "italian", "spanish"};

// Reads in binary so that line ends and UTF-8 bytes arrive unchanged. A file that cannot be opened
// gives an empty string, which the caller has to check for.
std::string ShippedTable() {
  std::ifstream file(TARN_SHIPPED_LOC, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Relies on the enum's values running from 0 to kMessageCount - 1 without gaps, since the tests
// loop over plain indices.
Message MessageAt(size_t index) { return static_cast<Message>(index); }

// Each parameter's value, recognisable wherever a translation puts it.
std::string ValueFor(const char* name) { return std::string("<<") + name + ">>"; }

// Fills a message with a marker for each parameter it declares, so that a test can find the
// markers in the result. The parameter names are a list of C strings ended by a null pointer.
std::string Filled(const Localiser& localiser, Message message) {
  const char* const* names = InfoOf(message).parameters;
  std::vector<MessageValue> values;
  for (const char* const* name = names; *name != nullptr; ++name)
    values.push_back({*name, ValueFor(*name)});
  // The length of a braced list is fixed at compile time, so each count needs its own call. The
  // last branch passes three values; a message with four parameters would need another case.
  switch (values.size()) {
    case 0: return localiser.Text(message);
    case 1: return localiser.Text(message, {values[0]});
    case 2: return localiser.Text(message, {values[0], values[1]});
    default: return localiser.Text(message, {values[0], values[1], values[2]});
  }
}

TEST(MessagesTest, EveryIdIsUniqueAndEveryEnglishTextUsesItsParameters) {
  for (size_t i = 0; i < kMessageCount; ++i) {
    const MessageInfo& info = InfoOf(MessageAt(i));
    SCOPED_TRACE(info.id);
    // Comparing with the earlier ids alone still covers each pair once.
    for (size_t j = 0; j < i; ++j) EXPECT_STRNE(info.id, InfoOf(MessageAt(j)).id);
    // Called without values, so the placeholders are still in the text and can be searched for as
    // "{name}".
    const std::string english = Localiser::English(MessageAt(i));
    for (const char* const* name = info.parameters; *name != nullptr; ++name)
      EXPECT_NE(english.find(std::string("{") + *name + "}"), std::string::npos);
  }
}

// The shipped table: each message in each language, with the message's own
// parameters (none dropped, none the updater does not fill), English as built in.
TEST(MessagesTest, ShippedTableHasEveryMessageInEveryLanguage) {
  const std::string table = ShippedTable();
  ASSERT_FALSE(table.empty()) << TARN_SHIPPED_LOC;
  for (const char* language : kLanguages) {
    TestRig rig;
    rig.files.Put("Loc.xml", table);
    Localiser localiser(rig.files, rig.reporter);
    localiser.Load();
    localiser.SetLanguage(language);
    // Cleared after loading and choosing the language, so that the check after the loop sees just
    // what Text logged.
    rig.reporter.log.clear();
    for (size_t i = 0; i < kMessageCount; ++i) {
      const Message message = MessageAt(i);
      SCOPED_TRACE(std::string(language) + " " + InfoOf(message).id);
      // A second, direct parse of the same bytes. Localiser falls back to English by itself, so
      // its answer alone could not show that an entry is absent.
      LocTable raw;
      ASSERT_TRUE(raw.Parse(table.data(), table.size()));
      // The table's own entry, not the English fallback.
      bool present = false;
      const char* text = raw.Find(InfoOf(message).id, language);
      ASSERT_NE(text, nullptr);
      const char* english = raw.Find(InfoOf(message).id, "english");
      // A translation identical to the English text counts as absent, so a message that reads the
      // same in two languages fails here. The English entry must instead equal the built-in text
      // exactly.
      if (std::string(language) != "english") present = std::string(text) != english;
      else present = std::string(text) == InfoOf(message).english;
      EXPECT_TRUE(present) << text;
      const std::string shown = Filled(localiser, message);
      for (const char* const* name = InfoOf(message).parameters; *name != nullptr; ++name)
        EXPECT_NE(shown.find(ValueFor(*name)), std::string::npos) << shown;
      // The markers contain no braces, so a brace left here comes from a placeholder that was not
      // filled.
      EXPECT_EQ(shown.find('{'), std::string::npos) << shown;
      // Plain words: nothing of how the updater works inside.
      for (const char* inside : {"CRC", "TARNUNDO", "journal", "journ", "Journal", "SHA"})
        EXPECT_EQ(shown.find(inside), std::string::npos) << shown;
    }
    EXPECT_EQ(rig.reporter.log, "") << "no text gave way to English";
  }
  // Nor any message the updater no longer says.
  const std::string opening = "<loc id=\"";
  // Searches the raw text, so it depends on entries being written with id as the first attribute,
  // in double quotes.
  for (size_t at = table.find(opening); at != std::string::npos;
       at = table.find(opening, at + 1)) {
    const size_t start = at + opening.size();
    const std::string id = table.substr(start, table.find('"', start) - start);
    bool known = false;
    for (size_t i = 0; i < kMessageCount; ++i) known = known || id == InfoOf(MessageAt(i)).id;
    EXPECT_TRUE(known) << id;
  }
}

struct FallbackCase {
  const char* name;
  const char* translation;  // the French text of FileInUse; null: none at all
  const char* language;
  std::string expected;
  // True for a text that exists but whose placeholders do not match the message. A missing
  // message, an unknown language and an empty text give way to English silently.
  bool logged;
};

class FallbackTest : public testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, ShowsTheTableTextOnlyWhenItFits) {
  TestRig rig;
  std::string table = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><loctab>";
  // Null leaves the entry out altogether, while an empty string writes an entry with an empty
  // text; the table has a row for each.
  if (GetParam().translation != nullptr)
    table += std::string("<loc id=\"FileInUse\"><trans language=\"french\" text=\"") +
             GetParam().translation + "\"/></loc>";
  table += "</loctab>";
  rig.files.Put("Loc.xml", table);
  Localiser localiser(rig.files, rig.reporter);
  localiser.Load();
  localiser.SetLanguage(GetParam().language);
  rig.reporter.log.clear();
  // The file value itself contains "{program}". If values were substituted one after another over
  // the whole text, that part would turn into "Launcher" and the expected strings would not match.
  const auto text = [&] {
    return localiser.Text(Message::FileInUse,
                          {{"file", "data\\{program}.pak"}, {"program", "Launcher"}});
  };
  EXPECT_EQ(text(), GetParam().expected);
  const std::string said =
      std::string("The '") + GetParam().language +
      "' text of 'FileInUse' in 'Loc.xml' does not have the message's parameters: the built-in "
      "English text is shown\r\n";
  EXPECT_EQ(rig.reporter.log, GetParam().logged ? said : "");
  // The second call must add nothing: the log is compared with the same single line as before.
  text();
  EXPECT_EQ(rig.reporter.log, GetParam().logged ? said : "") << "said once";
}

const std::string kEnglish =
    "'data\\{program}.pak' is in use by Launcher. Close it, then run the update again.";

// Translations may reorder and repeat parameters, but must use each one, spelled in the same case,
// and no others. In the last row the bytes E2 80 AE are U+202E in UTF-8; the brace after them also
// ends the hex escape, which would otherwise take in further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Tables, FallbackTest,
    testing::Values(
        // A value is put in as text: the "{program}" in the file name stays.
        FallbackCase{"Fits", "{program} garde {file}", "french",
                     "Launcher garde data\\{program}.pak", false},
        FallbackCase{"ReorderedAndRepeated", "{file} : {program}, {file}", "french",
                     "data\\{program}.pak : Launcher, data\\{program}.pak", false},
        FallbackCase{"MissingMessage", nullptr, "french", kEnglish, false},
        FallbackCase{"LanguageTheTableLacks", "{program} garde {file}", "klingon", kEnglish, false},
        FallbackCase{"EmptyText", "", "french", kEnglish, false},
        FallbackCase{"ParameterDropped", "{program} garde le fichier", "french", kEnglish, true},
        FallbackCase{"UnknownParameter", "{program} garde {file} ({size})", "french", kEnglish,
                     true},
        FallbackCase{"BraceThatOpensNothing", "{program} garde {file} {", "french", kEnglish,
                     true},
        FallbackCase{"NameInAnotherCase", "{Program} garde {file}", "french", kEnglish, true},
        // A table's control characters never reach the window raw: a line
        // break stays, a right-to-left override does not.
        FallbackCase{"ControlCharacters",
                     "{program}&#10;garde\xE2\x80\xAE{file}&#7;", "french",
                     "Launcher\ngarde\\u202Edata\\{program}.pak\\x07", false}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// Said accepts a null localiser and still fills in the values: number 3 and count 9 give "Copying
// file 3 of 9".
TEST(MessagesTest, WithoutALocaliserTheBuiltInEnglishIsSaid) {
  EXPECT_EQ(Said(nullptr, Message::StatusCopying, {{"number", "3"}, {"count", "9"}}),
            "Copying file 3 of 9");
}

}  // namespace
