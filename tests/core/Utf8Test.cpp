/*
 * Two UTF-8 converters are held to opposite rules here. Utf8ToWide must turn even broken input
 * into fixed, predictable units closed by a zero unit, while Utf8ToUtf16 must refuse whatever
 * IsValidUtf8 refuses. Tables of cases drive both, and accepted strict cases also go back through
 * Utf16ToUtf8, so a loss in either direction shows. The sequence decoders are called directly as
 * well, to pin their byte counts on cut input.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint16_t> Units(const WideText& text) {
  return std::vector<uint16_t>(text.Data(), text.Data() + text.Size());
}

struct ConversionCase {
  const char* name;
  std::string bytes;  // a terminating zero follows
  // Includes the closing zero unit, because WideText's Size() counts it: "A" gives two units,
  // 0x0041 and 0.
  std::vector<uint16_t> units;
};

class Utf8ToWideTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8ToWideTest, Converts) {
  EXPECT_EQ(Units(Utf8ToWide(GetParam().bytes.c_str())), GetParam().units);
}

// Broken input has exact results too. A lone C3 keeps its five payload bits, 3 << 6 = 0x00C0. A
// stray 80 adds nothing but takes up to three bytes after it: 41 42 43 give 1 << 12 | 2 << 6 | 3 =
// 0x1083. C0 80 decodes to zero and ends the text, whereas FF 80 80 80 decodes to 0x1C0000, whose
// low 16 bits are stored as a zero unit without ending it.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8ToWideTest,
    testing::Values(
        ConversionCase{"Empty", "", {0x0000}},
        ConversionCase{"SingleByte", "A", {0x0041, 0}},
        ConversionCase{"TwoBytes", "\xC3\xA9", {0x00E9, 0}},
        ConversionCase{"ThreeBytes", "\xE2\x82\xAC", {0x20AC, 0}},
        ConversionCase{"FourBytesBecomeSurrogatePair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},
        ConversionCase{"FirstValueAbove16Bits", "\xF0\x90\x80\x80\x41", {0xD800, 0xDC00, 0x0041, 0}},
        ConversionCase{"HighestValue", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF, 0}},
        ConversionCase{"BeyondUnicodeKeepsLow16Bits", "\xF4\x90\x80\x81", {0x0001, 0}},
        ConversionCase{"CutShortAfterLead", "\xC3", {0x00C0, 0}},
        ConversionCase{"CutShortAfterOneFollowingByte", "\xE2\x82", {0x2080, 0}},
        ConversionCase{"OverlongZeroEndsText", std::string("\xC0\x80\x41"), {0x0000}},
        ConversionCase{"StrayContinuationTakesThreeBytes", "\x80\x41\x42\x43", {0x1083, 0}},
        ConversionCase{"StrayContinuationSwallowsSequence", "\x80\xC3\xA9", {0x3A40, 0}},
        ConversionCase{"SurrogateValuePassesThrough", "\xED\xA0\x80", {0xD800, 0}},
        ConversionCase{"Low16BitsZeroStoresZeroUnit", "\xFF\x80\x80\x80", {0x0000, 0}},
        ConversionCase{"AccentedWords", "\xC3\xAAtre \xC3\xA0", {0x00EA, 't', 'r', 'e', ' ', 0x00E0, 0}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(Utf8ToWide, NullGivesTheTerminatorAlone) { EXPECT_EQ(Units(Utf8ToWide(nullptr)), std::vector<uint16_t>{0}); }

TEST(SequenceDecoders, StopBeforeAZeroByteAndKeepWhatTheyGathered) {
  const unsigned char cut[] = {0xF0, 0x9F, 0x00};
  uint32_t value = 0;
  EXPECT_EQ(DecodeFourByteSequence(cut, value), 2);
  EXPECT_EQ(value, 0x1F000u);

  const unsigned char full[] = {0xE2, 0x82, 0xAC, 0x00};
  // value still holds 0x1F000 from the cut sequence, so this also shows that a decoder overwrites
  // its output instead of adding bits to it.
  EXPECT_EQ(DecodeThreeByteSequence(full, value), 3);
  EXPECT_EQ(value, 0x20ACu);

  const unsigned char any[] = {0xC3, 0xFF, 0x00};  // the following byte's form is not checked
  EXPECT_EQ(DecodeTwoByteSequence(any, value), 2);
  // 3 << 6 gives 0xC0, and the low six bits of FF add 0x3F.
  EXPECT_EQ(value, 0xFFu);
}

}  // namespace

namespace {

struct StrictCase {
  const char* name;
  std::string bytes;
  bool valid;
  std::u16string units;  // when valid
};

class StrictUtf8Test : public testing::TestWithParam<StrictCase> {};

// Well-formed UTF-8 has one encoding for each value, so the way back must give the very same
// bytes. Refused input returns early, and what units holds then is left open.
TEST_P(StrictUtf8Test, ConvertsOnlyWellFormedText) {
  const StrictCase& c = GetParam();
  EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
  std::u16string units;
  ASSERT_EQ(Utf8ToUtf16(c.bytes, units), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(units, c.units);
  std::string back;
  ASSERT_TRUE(Utf16ToUtf8(units, back));
  EXPECT_EQ(back, c.bytes);
}

// C0 AF would decode to 0x2F, a slash in two bytes, and is refused for its length alone. Some
// literals are split because a hex escape runs on over following hex digits: unsplit, the "b"
// after \x80 would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, StrictUtf8Test,
    testing::Values(
        StrictCase{"Empty", "", true, u""},
        StrictCase{"Ascii", "data\\world.pak", true, u"data\\world.pak"},
        StrictCase{"TwoBytes", "donn\xC3\xA9" "es", true, u"donn\u00E9es"},
        StrictCase{"Cyrillic", "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0", true, u"\u0418\u0433\u0440\u0430"},
        StrictCase{"ThreeBytesCjk", "\xE6\xB8\xB8\xE6\x88\x8F", true, u"\u6E38\u620F"},
        StrictCase{"FourBytesOutsideTheBasicPlane", "\xF0\x9F\x8E\xAE", true, u"\U0001F3AE"},
        StrictCase{"HighestValue", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
        StrictCase{"BeyondUnicode", "\xF4\x90\x80\x80", false, u""},
        StrictCase{"OverlongSlash", "\xC0\xAF", false, u""},
        StrictCase{"OverlongThreeBytes", "\xE0\x80\xAF", false, u""},
        StrictCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", false, u""},
        StrictCase{"EncodedHighSurrogate", "\xED\xA0\x80", false, u""},
        StrictCase{"EncodedLowSurrogate", "\xED\xBF\xBF", false, u""},
        StrictCase{"CutAfterLead", "bad\xC3", false, u""},
        StrictCase{"CutInsideFourBytes", "\xF0\x9F\x8E", false, u""},
        StrictCase{"StrayContinuation", "a\x80" "b", false, u""},
        StrictCase{"LeadWithoutContinuation", "\xC3" "A", false, u""},
        StrictCase{"Latin1NotUtf8", "bad\xFF\xFE.dat", false, u""},
        StrictCase{"ZeroInside", std::string("a\0b", 3), false, u""}),
    [](const testing::TestParamInfo<StrictCase>& info) { return info.param.name; });

// The three refusals are a high surrogate at the end, a low one with no high before it, and a high
// one followed by an ordinary unit.
TEST(Utf16ToUtf8, RefusesSurrogatesThatAreNotPairs) {
  std::string text;
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), text));
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a", text));
  EXPECT_FALSE(Utf16ToUtf8(std::u16string{char16_t(0xD800), u'a'}, text));
  EXPECT_TRUE(Utf16ToUtf8(std::u16string{char16_t(0xD83C), char16_t(0xDFAE)}, text));
  EXPECT_EQ(text, "\xF0\x9F\x8E\xAE");
}

}  // namespace
