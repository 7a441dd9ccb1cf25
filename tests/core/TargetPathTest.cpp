#include "core/TargetPath.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* target;
  bool inside;
};

// A target is a file below its folder, never a way out of it or a device.
const Case kCases[] = {
    {"Orlith.exe", true},
    {"data\\world.pak", true},
    {"data/maps/harbour.map", true},
    {"data\\..\\Orlith.exe", true},
    {".\\readme.txt", true},
    {"data\\\\world.pak", true},
    {"console.txt", true},   // starts like CON, is not CON
    {"COM10.cfg", true},     // only COM1 to COM9 are devices
    {"nulled\\x.txt", true},
    {"", false},
    {"..\\..\\victim.bin", false},
    {"data\\..\\..\\victim.bin", false},
    {"..", false},
    {"C:\\victim.bin", false},
    {"C:victim.bin", false},
    {"\\victim.bin", false},
    {"/victim.bin", false},
    {"\\\\server\\share\\victim.bin", false},
    {"\\\\?\\C:\\victim.bin", false},
    {"\\\\.\\PhysicalDrive0", false},
    {"readme.txt:hidden", false},
    {"CON", false},
    {"nul.txt", false},
    {"data\\aux\\x.pak", false},
    {"Com1.cfg", false},
    {"lpt9", false},
    {"CON .txt", false},
    {"conout$", false},
    {"data\\", false},
    {"data\\.", false},
    {"data\\..", false},
    {".", false},
    // The updater's own folder, however it is reached or spelt.
    {"TARNUNDO\\journal", false},
    {"tarnundo\\1.old", false},
    {"data\\..\\TarnUndo\\x", false},
    {"data\\TARNUNDO\\x.pak", true},
    {"TARNUNDO.txt", true},
};

TEST(TargetPathTest, OnlyFilesInsideTheFolderPass) {
  for (const Case& c : kCases) {
    const char* problem = TargetPathProblem(c.target);
    EXPECT_EQ(c.inside, problem == nullptr) << "'" << c.target << "': " << (problem ? problem : "");
  }
  EXPECT_NE(nullptr, TargetPathProblem(nullptr));
}

// Names outside ASCII are names like any other; near-misses of a device stay files.
TEST(TargetPathTest, NamesWindowsKeepAsWrittenPass) {
  const char* const kPassing[] = {
      "données\\carte.pak",
      "Игра\\файл.dat",
      "游戏.pak",
      "saves\\🎮.sav",     // U+1F3AE, beyond the BMP
      "cafe\xCC\x81.txt",  // its accent decomposed
      "a.b.c",
      "COM10",
      "LPT",
      "CONSOLE.txt",
      "COM\xC2\xB4.txt",  // an acute accent, not a superscript digit
      " leading space.txt",
      "x\\.hidden",
  };
  for (const char* target : kPassing) {
    const char* problem = TargetPathProblem(target);
    EXPECT_EQ(nullptr, problem) << "'" << target << "': " << problem;
  }
}

struct Refusal {
  const char* target;
  const char* reason;
};

// What Windows would not keep as written: a name it trims, a device it opens
// instead, a character it refuses, bytes that are no name in any encoding.
const Refusal kRefusals[] = {
    {"keep.txt.", "has a name ending in a dot or a space"},
    {"keep.txt ", "has a name ending in a dot or a space"},
    {"data.\\world.pak", "has a name ending in a dot or a space"},
    {"data \\world.pak", "has a name ending in a dot or a space"},
    {"...", "has a name ending in a dot or a space"},
    {"data\\.. \\..\\x.pak", "has a name ending in a dot or a space"},  // not a climb, and no name
    {"COM0", "names a device"},
    {"lpt0.log", "names a device"},
    {"com\xC2\xB9", "names a device"},       // COM¹
    {"LPT\xC2\xB2.txt", "names a device"},   // LPT²
    {"data\\Com\xC2\xB3\\x", "names a device"},  // COM³ as a folder
    {"CONIN$.txt", "names a device"},
    {"NUL.", "names a device"},
    {"a<b.txt", "contains '<'"},
    {"a>b.txt", "contains '>'"},
    {"move a -> b", "contains '>'"},
    {"say \"hi\".txt", "contains '\"'"},
    {"a|b", "contains '|'"},
    {"what?.txt", "contains '?'"},
    {"data\\*.pak", "contains '*'"},
    {"tab\there.txt", "contains a control character"},
    {"line\nbreak.txt", "contains a control character"},
    {"\x01", "contains a control character"},
    {"\x1F.txt", "contains a control character"},
    {"bad\xFF\xFE.dat", "is not valid UTF-8"},
    {"\xC3", "is not valid UTF-8"},                   // a cut sequence
    {"\xC0\xAF.dat", "is not valid UTF-8"},          // an overlong '/'
    {"\xED\xA0\x80.dat", "is not valid UTF-8"},     // an encoded surrogate
    {"\xE9t\xE9.txt", "is not valid UTF-8"},         // été in Latin-1
    {"..\\\xFF", "is not valid UTF-8"},             // before any other reason
};

TEST(TargetPathTest, WhatWindowsWouldNotKeepIsRefused) {
  for (const Refusal& refusal : kRefusals) {
    const char* problem = TargetPathProblem(refusal.target);
    EXPECT_STREQ(refusal.reason, problem) << "'" << refusal.target << "'";
  }
}

}  // namespace
