// tarn-pack's names: which two Windows takes for one file, which look alike,
// and which the updater cannot carry at all.
#include <gtest/gtest.h>

#include <string>

#include "tools/ToolText.h"
#include "tools/pack/NameRule.h"

namespace {

// Each pair is compared under two keys, one for Windows and one for the eye. No row is one file on
// Windows without looking alike too, while composed and decomposed spellings look alike yet stay
// two files: U+00E9 and "e" followed by U+0301 are different units to Windows.
TEST(PackNameTest, NamesCompareAsWindowsAndAsTheyLook) {
  const struct {
    const char* a;
    const char* b;
    bool oneOnWindows;  // the same file in a Windows folder
    bool lookAlike;
    const char* why;
  } cases[] = {
      {"Readme.TXT", "readme.txt", true, true, "ASCII"},
      {u8"Игра/Уровень.dat", u8"игра/уровень.DAT", true, true, "Cyrillic"},
      {u8"Ärger.pak", u8"ärger.pak", true, true, "Latin beyond ASCII"},
      {u8"ΣΟΦΊΑ", u8"σοφία", true, true, "Greek, with an accent"},
      {u8"Σ", u8"ς", true, true, "final sigma has the same capital"},
      {u8"ß", u8"SS", false, false, "no uppercase of one unit"},
      {u8"游戏.pak", u8"遊戲.pak", false, false, "CJK has no case"},
      {u8"\U00010428.dat", u8"\U00010400.dat", false, false,
       "case beyond the Basic Multilingual Plane is not folded"},
      {u8"\U0001F3AE.sav", u8"\U0001F3AE.SAV", true, true, "a pair of units passes unchanged"},
      {u8"caf\u00E9.txt", u8"cafe\u0301.txt", false, true, "composed and decomposed"},
      {u8"CAF\u00C9.txt", u8"cafe\u0301.txt", false, true, "decomposed and in other case"},
      {u8"\u212B", u8"\u00C5", false, true, "a singleton: the Angstrom sign"},
      {u8"\uD55C", u8"\u1112\u1161\u11AB", false, true, "a Hangul syllable and its letters"},
      {u8"a\u0301\u0323", u8"a\u0323\u0301", false, true, "marks of two classes in either order"},
      {u8"\u1EA1\u0301", u8"a\u0323\u0301", false, true, "a letter with one mark, then another"},
      {u8"a\u0301\u0300", u8"a\u0300\u0301", false, false, "marks of one class keep their order"},
      {"bad\xff.dat", "BAD\xff.DAT", false, false, "not UTF-8: only itself"},
  };
  for (const auto& c : cases) {
    // The reason names the failing row, since the two names may look the same when printed.
    SCOPED_TRACE(c.why);
    // Only the equality of the keys is tested, not their content, so a key may change its form as
    // long as it groups names the same way.
    EXPECT_EQ(c.oneOnWindows, WindowsNameKey(c.a) == WindowsNameKey(c.b));
    EXPECT_EQ(c.lookAlike, LookAlikeKey(c.a) == LookAlikeKey(c.b));
  }
}

// Several rows stand on either side of a limit: "COM10.txt" is carried while "COM1" is a device,
// and a device counts as a folder's name ("nul/readme.txt") and before an extension
// ("data/aux.txt") as well.
TEST(PackNameTest, AnyNameWindowsCanHoldIsCarried) {
  const struct {
    const char* relative;
    const char* problem;  // part of the reason; nullptr: carried
  } cases[] = {
      {"data/level.dat", nullptr},
      {u8"données/carte.pak", nullptr},
      {u8"Игра/файл.dat", nullptr},
      {u8"游戏/地图.pak", nullptr},
      {u8"\U0001F3AE saves/slot 1.sav", nullptr},
      {u8"cafe\u0301.txt", nullptr},
      {"a.b.c", nullptr},
      {"COM10.txt", nullptr},
      {"del\x7f.txt", nullptr},
      {"data/aux.txt", "names a device"},
      {"nul/readme.txt", "names a device"},
      {"COM1", "names a device"},
      {"notes.", "ending in a dot or a space"},
      {"maps /north.map", "ending in a dot or a space"},
      {"what?.txt", "contains '?'"},
      {"a<b>.txt", "contains '<'"},
      {"tab\t.txt", "control character"},
      // A Linux name may hold the script's separator.
      {"a\\b.txt", "contains '\\'"},
      {"bad\xff.dat", "not valid UTF-8"},
      {"cut\xd0", "not valid UTF-8"},
      {"overlong\xc0\xaf", "not valid UTF-8"},
      {"surrogate\xed\xa0\x80", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Some rows are not valid UTF-8, so the trace shows them through DisplayPath.
    SCOPED_TRACE(DisplayPath(c.relative));
    const char* problem = PackNameProblem(c.relative);
    if (c.problem == nullptr) {
      EXPECT_EQ(nullptr, problem) << problem;
    } else {
      // ASSERT rather than EXPECT: the next check builds a std::string from the pointer, which
      // must not be null.
      ASSERT_NE(nullptr, problem);
      EXPECT_NE(std::string::npos, std::string(problem).find(c.problem)) << problem;
    }
  }
}

// Messages print a name as it is, and whatever is not UTF-8 or would break
// the line in a form that is.
TEST(PackNameTest, NamesShowAsTheyAre) {
  EXPECT_EQ(u8"Игра/游戏/\U0001F3AE.sav", DisplayPath(u8"Игра/游戏/\U0001F3AE.sav"));
  // One bad byte becomes four characters: a backslash, "x" and two capital hex digits.
  EXPECT_EQ("bad\\xFF.dat", DisplayPath("bad\xff.dat"));
  // 0xD0 opens a sequence of two bytes that the end of the name cuts short.
  EXPECT_EQ("cut\\xD0", DisplayPath("cut\xd0"));
  // A line feed is valid UTF-8 but would split the message, so it is written in the same form.
  EXPECT_EQ("two\\x0Alines", DisplayPath("two\nlines"));
}

}  // namespace
