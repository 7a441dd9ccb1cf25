/*
 * Checks how a message's text is chosen from 'Loc.xml' and how the current language is set. A
 * table is put on a machine in memory and loaded, the language is then set by hand, by marker
 * files in the install folder or by the update script, and the text or the log is compared. The
 * lookup goes from the current language to English and then to the built-in text. Loading has to
 * come before the language is chosen, since it sets the language itself.
 */
#include "core/Localiser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Updater.h"
#include "tests/support/TestRig.h"

namespace {

// What the player reads when the table has nothing that fits.
const std::string kBuiltIn = Localiser::English(Message::NotLaunchedAsAdmin);

// The table and the markers on a machine in memory.
class LocaliserTest : public testing::Test {
 protected:
  // Replaces any table already there and reads it at once. Whether that worked shows only in the
  // reporter's log.
  void LoadTable(const std::string& xml) {
    rig_.files.Put("Loc.xml", xml);
    localiser_.Load();
  }

  TestRig rig_;
  // Must stay below rig_: members are built in the order they are declared, and this one is given
  // parts of rig_.
  Localiser localiser_{rig_.files, rig_.reporter};
};
struct LookupCase {
  const char* name;
  const char* table;
  const char* language;  // nullptr: the language Load sets
  // As empty means the built-in text, a row cannot expect an empty string to be shown.
  std::string expected;  // empty: the built-in English text
};

class LookupTest : public LocaliserTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FindsTheTranslation) {
  LoadTable(GetParam().table);
  // After the load, which would otherwise put its own language back over this one.
  if (GetParam().language != nullptr) localiser_.SetLanguage(GetParam().language);
  EXPECT_EQ(localiser_.Text(Message::NotLaunchedAsAdmin),
            GetParam().expected.empty() ? kBuiltIn : GetParam().expected);
}

// The pieces are joined by the compiler, so the body must be string literals, one or more side by
// side, and not a variable.
#define ENTRY(body) "<loctab><loc id=\"NotLaunchedAsAdmin\">" body "</loc></loctab>"
#define EN "<trans language=\"english\" text=\"Admin please\"/>"
// The 't' can follow the escape directly because it is not a hexadecimal digit. A letter from a to
// f would be read as part of the escape and would need a new literal.
#define FR "<trans language=\"french\" text=\"Administrateur, s'il vous pla\xC3\xAEt\"/>"

// Three rows are easy to misread. In OnlyTheFirstEntryCounts the first entry has no German or
// English, and the English in the second is not used. A French translation without a text
// attribute gives way to English, and a second French one is not tried. One whose text is empty
// counts as found, so the built-in text is shown although an English one stands beside it.
INSTANTIATE_TEST_SUITE_P(
    Tables, LookupTest,
    testing::Values(
        LookupCase{"EnglishByDefault", ENTRY(FR EN), nullptr, "Admin please"},
        LookupCase{"CurrentLanguage", ENTRY(EN FR), "french", "Administrateur, s'il vous pla\xC3\xAEt"},
        LookupCase{"LanguageIgnoresCase", ENTRY(EN FR), "FRENCH", "Administrateur, s'il vous pla\xC3\xAEt"},
        LookupCase{"FallsBackToEnglish", ENTRY(EN FR), "german", "Admin please"},
        LookupCase{"IdIgnoresCase",
                   "<loctab><loc id=\"notlaunchedasadmin\">" EN "</loc></loctab>", nullptr,
                   "Admin please"},
        LookupCase{"DeclarationAndCommentBeforeTable",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- messages -->" ENTRY(EN), nullptr,
                   "Admin please"},
        LookupCase{"OnlyTheFirstEntryCounts",
                   "<loctab><loc id=\"NotLaunchedAsAdmin\">" FR "</loc>"
                   "<loc id=\"NotLaunchedAsAdmin\">" EN "</loc></loctab>",
                   "german", ""},
        LookupCase{"TranslationWithoutTextFallsBackToEnglish",
                   ENTRY("<trans language=\"french\"/>"
                         "<trans language=\"french\" text=\"ignored\"/>" EN),
                   "french", "Admin please"},
        LookupCase{"EmptyTextGivesWayToTheBuiltInOne", ENTRY("<trans language=\"french\" text=\"\"/>" EN), "french",
                   ""},
        LookupCase{"NamesAreExact",
                   "<LocTab><Loc id=\"NotLaunchedAsAdmin\"><Trans language=\"english\" "
                   "text=\"x\"/></Loc></LocTab>",
                   nullptr, ""},
        LookupCase{"OtherElementsArePassedOver",
                   "<loctab><note/><loc id=\"Other\">" FR "</loc><loc>" FR "</loc>"
                   "<loc id=\"NotLaunchedAsAdmin\"><comment/>" EN "</loc></loctab>",
                   nullptr, "Admin please"},
        LookupCase{"MissingId", ENTRY(EN), nullptr, "Admin please"},
        LookupCase{"NoTranslationAtAll", ENTRY(FR), "german", ""},
        // Character references become UTF-8 only in a document that says it is UTF-8.
        LookupCase{"EntitiesAndLineEnds",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" ENTRY("<trans language=\"english\" text=\"a &amp; b&#10;&#x20AC;\"/>"), nullptr,
                   "a & b\n\xE2\x82\xAC"},
        LookupCase{"CharacterOutsideTheBasicPlane",
                   ENTRY("<trans language=\"english\" text=\"\xF0\x9F\x98\x80\"/>"), nullptr,
                   "\xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST_F(LocaliserTest, MissingOrUnreadableTableIsReportedAndTheBuiltInTextShown) {
  localiser_.Load();
  EXPECT_EQ(rig_.reporter.log, "Could not load 'Loc.xml'\r\n");
  EXPECT_EQ(localiser_.Text(Message::NotLaunchedAsAdmin), kBuiltIn);

  // Cleared so that the same line has to be written again by the second load.
  rig_.reporter.log.clear();
  // The table itself is good, so only the refused read can be the cause.
  rig_.files.Put("Loc.xml", ENTRY(EN));
  rig_.files.unreadable.insert("Loc.xml");
  localiser_.Load();
  EXPECT_EQ(rig_.reporter.log, "Could not load 'Loc.xml'\r\n");
  EXPECT_EQ(localiser_.Text(Message::NotLaunchedAsAdmin), kBuiltIn);
}

// A good entry stands before the 15000 open elements, so the table has to be dropped as a whole
// and not kept up to the point where reading stopped. A reader that called itself for each level
// could also run out of stack here.
TEST_F(LocaliserTest, TableNestedTooDeepIsReportedLikeAMissingOne) {
  std::string deep;
  for (int i = 0; i < 15000; ++i) deep += "<loc>";
  LoadTable(ENTRY(EN) + deep);
  EXPECT_EQ(rig_.reporter.log, "Could not load 'Loc.xml'\r\n");
  EXPECT_EQ(localiser_.Text(Message::NotLaunchedAsAdmin), kBuiltIn);
}

struct MarkerCase {
  const char* name;
  std::vector<std::string> markers;
  // The whole log in order, so an extra line fails the row as well.
  std::string log;
  std::string language;
};

class MarkerTest : public LocaliserTest, public testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTest, LastMarkerFoundDecides) {
  const std::string install = "C:\\Games\\Orlith";
  for (const std::string& marker : GetParam().markers) {
    if (marker == "german.txt") {
      // The markers are told by name alone, so it is enough that something called 'german.txt'
      // exists.
      rig_.files.AddFolder(install + "\\" + marker);  // a folder counts too
    } else {
      rig_.files.Put(install + "\\" + marker, "");
    }
  }
  // Loaded first, because Load sets the language and would undo what the markers decide.
  LoadTable(ENTRY(EN));
  localiser_.DetectLanguage(install);
  EXPECT_EQ(rig_.reporter.log, GetParam().log);
  EXPECT_EQ(localiser_.CurrentLanguage(), GetParam().language);
}

// In TwoMarkers the files are put in as Spanish, then French, but the log has French first: the
// order is the localiser's own, and the last one found wins. A marker for English is logged
// although English is already set, and one for an unknown language leaves no line.
INSTANTIATE_TEST_SUITE_P(
    Folders, MarkerTest,
    testing::Values(
        MarkerCase{"None", {}, "", "english"},
        MarkerCase{"EnglishAgain", {"english.txt"}, "Language set to 'english'\r\n", "english"},
        MarkerCase{"TwoMarkers",
                   {"spanish.txt", "french.txt"},
                   "Language set to 'french'\r\nLanguage set to 'spanish'\r\n",
                   "spanish"},
        MarkerCase{"FolderAsMarker", {"german.txt"}, "Language set to 'german'\r\n", "german"},
        MarkerCase{"UnknownLanguageIgnored", {"klingon.txt"}, "", "english"}),
    [](const testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

TEST_F(LocaliserTest, ScriptLanguageOverridesTheMarkerAsWritten) {
  // Without administrator rights the run stops with the one message the table translates, so the
  // box shows which language is in force.
  rig_.machine.isAdmin = false;
  rig_.files.Put(rig_.machine.installPath + "\\french.txt", "");
  rig_.files.Put("Loc.xml",
                 ENTRY(EN FR "<trans language=\"german\" text=\"Bitte als Administrator\"/>"));
  // Written with a capital on purpose. The log repeats 'German' as it stands, while the table's
  // 'german' is still found.
  rig_.files.Put("UpdaterScript.xml", "<UpdaterScript><language id=\"German\"/></UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();

  // One step goes as far as the box: it finds the folder, reads the marker, applies the script's
  // language and then refuses to go on.
  updater.Step();

  EXPECT_EQ(rig_.reporter.log, VersionLine() + kNotChecked + "Finding target\r\nInstall Path is '" + rig_.machine.installPath +
                                   "'\r\nLanguage set to 'french'\r\nLanguage set to 'German'\r\n" +
                                   Localiser::English(Message::EndNothingChanged) + "\r\n");
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_EQ(rig_.reporter.boxes[0].text, "Bitte als Administrator");
}

}  // namespace
