/*
 * Runs the shared g_localiser on small tables written to a folder made for the test, and compares
 * the looked-up text, the current language and the log with fixed expectations. The fixture
 * creates the progress window and makes the new folder current before a test body runs, because
 * the tables are written and loaded by bare file name. A test then loads a table, may choose a
 * language directly, by marker files or by the updater's script, and looks up one id. The
 * localiser, the window, the current folder and the install path outlive a single test, so what
 * one test sets has to be undone before the next.
 */
#include "loc/Localiser.h"

#include <gtest/gtest.h>

#include <string>

#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "tests/app/AppTesting.h"

namespace {

// Reads up to the first zero, so the text must be terminated. The cast relies on Windows wide
// characters being 16 bits, the same size as char16_t.
std::u16string Text(const WideText& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.Data()));
}

// Each test works in a folder of its own, which holds its Loc.xml.
class LocaliserTest : public testing::Test {
 protected:
  void SetUp() override {
    g_progressWindow.Create();
    folder_ = MakeTempFolder("loc");
    // Loc.xml and UpdaterScript.xml are written without a folder, so going on after a failure here
    // would put them wherever the process happened to be.
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
  }
  void TearDown() override {
    g_localiser.Release();
    DestroyWindow(g_progressWindow.Handle());
    MSG message;
    // Empties the thread's queue, including any WM_QUIT, so that nothing left by this window
    // reaches the next test.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void LoadTable(const std::string& xml) {
    WriteFile("Loc.xml", xml);
    g_localiser.Load();
  }

  std::string folder_;
};

struct LookupCase {
  const char* name;
  const char* table;
  const char* language;  // nullptr: the language Load sets
  std::u16string expected;
};

class LookupTest : public LocaliserTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FindsTheTranslation) {
  LoadTable(GetParam().table);
  // Has to follow the load, since Load sets a language itself and would undo an earlier choice.
  if (GetParam().language != nullptr) g_localiser.SetLanguage(GetParam().language);
  const WideText text = g_localiser.Lookup("NotLaunchedAsAdmin");
  EXPECT_EQ(Text(text), GetParam().expected);
  // Size counts the terminator, so even a lookup that finds nothing must return one element; with
  // a size of 0 this index would wrap.
  EXPECT_EQ(text[text.Size() - 1], 0) << "always terminated";
}

// These macros join by literal concatenation, so a body must be made of string literals. In FR the
// bytes C3 AE are UTF-8 for U+00EE, the character the expected strings name.
#define ENTRY(body) "<loctab><loc id=\"NotLaunchedAsAdmin\">" body "</loc></loctab>"
#define EN "<trans language=\"english\" text=\"Admin please\"/>"
#define FR "<trans language=\"french\" text=\"Administrateur, s'il vous pla\xC3\xAEt\"/>"

// In OnlyTheFirstEntryCounts the first matching entry has French alone, so asking for German gives
// nothing although a later entry has English. A translation lacking its text attribute ends the
// search for that language: the second French one is not tried and English is used. An empty text
// attribute, by contrast, counts as found.
INSTANTIATE_TEST_SUITE_P(
    Tables, LookupTest,
    testing::Values(
        LookupCase{"EnglishByDefault", ENTRY(FR EN), nullptr, u"Admin please"},
        LookupCase{"CurrentLanguage", ENTRY(EN FR), "french", u"Administrateur, s'il vous pla\u00eet"},
        LookupCase{"LanguageIgnoresCase", ENTRY(EN FR), "FRENCH", u"Administrateur, s'il vous pla\u00eet"},
        LookupCase{"FallsBackToEnglish", ENTRY(EN FR), "german", u"Admin please"},
        LookupCase{"IdIgnoresCase",
                   "<loctab><loc id=\"notlaunchedasadmin\">" EN "</loc></loctab>", nullptr,
                   u"Admin please"},
        LookupCase{"DeclarationAndCommentBeforeTable",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- messages -->" ENTRY(EN), nullptr,
                   u"Admin please"},
        LookupCase{"OnlyTheFirstEntryCounts",
                   "<loctab><loc id=\"NotLaunchedAsAdmin\">" FR "</loc>"
                   "<loc id=\"NotLaunchedAsAdmin\">" EN "</loc></loctab>",
                   "german", u""},
        LookupCase{"TranslationWithoutTextFallsBackToEnglish",
                   ENTRY("<trans language=\"french\"/>"
                         "<trans language=\"french\" text=\"ignored\"/>" EN),
                   "french", u"Admin please"},
        LookupCase{"EmptyTextIsFound", ENTRY("<trans language=\"french\" text=\"\"/>" EN), "french",
                   u""},
        LookupCase{"NamesAreExact",
                   "<LocTab><Loc id=\"NotLaunchedAsAdmin\"><Trans language=\"english\" "
                   "text=\"x\"/></Loc></LocTab>",
                   nullptr, u""},
        LookupCase{"OtherElementsArePassedOver",
                   "<loctab><note/><loc id=\"Other\">" FR "</loc><loc>" FR "</loc>"
                   "<loc id=\"NotLaunchedAsAdmin\"><comment/>" EN "</loc></loctab>",
                   nullptr, u"Admin please"},
        LookupCase{"MissingId", ENTRY(EN), nullptr, u"Admin please"},
        LookupCase{"NoTranslationAtAll", ENTRY(FR), "german", u""},
        // Character references become UTF-8 only in a document that says it is UTF-8.
        LookupCase{"EntitiesAndLineEnds",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" ENTRY("<trans language=\"english\" text=\"a &amp; b&#10;&#x20AC;\"/>"), nullptr,
                   u"a & b\n\u20ac"},
        LookupCase{"CharacterOutsideTheBasicPlane",
                   ENTRY("<trans language=\"english\" text=\"\xF0\x9F\x98\x80\"/>"), nullptr,
                   u"\U0001F600"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST_F(LocaliserTest, MissingTableIsReportedAndLooksUpNothing) {
  // Called without LoadTable, because the new folder has no Loc.xml.
  g_localiser.Load();
  EXPECT_EQ(LogText(), "Could not load 'Loc.xml'\r\n");
  EXPECT_EQ(Text(g_localiser.Lookup("NotLaunchedAsAdmin")), u"");
}

TEST_F(LocaliserTest, TableNestedTooDeepIsReportedLikeAMissingOne) {
  std::string deep;
  for (int i = 0; i < 15000; ++i) deep += "<loc>";
  // A complete entry stands before the 15000 open elements, so the empty lookup below shows that
  // nothing is kept from a table that fails part way.
  LoadTable(ENTRY(EN) + deep);
  EXPECT_EQ(LogText(), "Could not load 'Loc.xml'\r\n");
  EXPECT_EQ(Text(g_localiser.Lookup("NotLaunchedAsAdmin")), u"");
}

struct MarkerCase {
  const char* name;
  std::vector<std::string> markers;
  // Lines come in the order DetectLanguage reports the markers, not the order they are listed
  // above: spanish, french logs french first, and spanish, reported last, wins.
  std::string log;
  std::string language;
};

class MarkerTest : public LocaliserTest, public testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTest, LastMarkerFoundDecides) {
  const std::string install = MakeTempFolder(std::string("markers_") + GetParam().name);
  for (const std::string& marker : GetParam().markers) {
    if (marker == "german.txt") {
      CreateDirectoryA((install + "\\" + marker).c_str(), nullptr);  // a folder counts too
    } else {
      // The file is empty because the name alone marks the language.
      WriteFile(install + "\\" + marker, "");
    }
  }
  // Loaded first, since Load sets the language that the markers are meant to replace. A successful
  // load adds nothing to the log, as the None case shows.
  LoadTable(ENTRY(EN));
  g_localiser.DetectLanguage(install);
  EXPECT_EQ(LogText(), GetParam().log);
  EXPECT_EQ(g_localiser.CurrentLanguage(), GetParam().language);
}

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
  SeamRecorder seam;
  const std::string install = MakeTempFolder("override");
  WriteFile(install + "\\french.txt", "");
  SetInstallPath(install);
  // Three languages with different texts, so the lookup below tells the script's choice from both
  // the marker's and the default.
  LoadTable(ENTRY(EN FR "<trans language=\"german\" text=\"Bitte als Administrator\"/>"));
  WriteFile("UpdaterScript.xml", "<UpdaterScript><language id=\"German\"/></UpdaterScript>");
  g_updater.LoadScript();

  g_updater.FindTarget();

  EXPECT_EQ(LogText(), "Finding target\r\nInstall Path is '" + install +
                           "'\r\nLanguage set to 'french'\r\nLanguage set to 'German'\r\n");
  // The script says German and the table german, so this also needs the lookup to ignore case
  // while the log keeps the script's spelling.
  EXPECT_EQ(Text(g_localiser.Lookup("NotLaunchedAsAdmin")), u"Bitte als Administrator");
  // The checks above are EXPECTs, which let the test go on, so this clean-up runs even when one of
  // them fails.
  RemoveInstallPath();
  g_updater.ReleaseScript();
}

}  // namespace
