#include "core/XmlLoad.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "core/ActionReader.h"

namespace {

std::string Nested(size_t depth, bool closed) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  if (closed)
    for (size_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

size_t Bound(const std::string& bytes) { return XmlNestingBound(XmlText(bytes.data(), bytes.size()).data()); }

struct BoundCase {
  const char* name;
  std::string text;
  size_t atLeast;  // the parser's depth: the scan may never say less
  size_t atMost;   // what the scan should give, so that real files load
};

class NestingBoundTest : public testing::TestWithParam<BoundCase> {};

TEST_P(NestingBoundTest, NeverBelowTheParsersDepth) {
  const size_t bound = Bound(GetParam().text);
  EXPECT_GE(bound, GetParam().atLeast);
  EXPECT_LE(bound, GetParam().atMost);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NestingBoundTest,
    testing::Values(
        BoundCase{"Script", "<UpdaterScript><action type=\"copy\" source=\"a\" target=\"b\"/>"
                            "<action type='patch'/></UpdaterScript>", 2, 2},
        BoundCase{"ManyActionsStayShallow", "<UpdaterScript>" + std::string(5000, ' ') +
                      [] { std::string s; for (int i = 0; i < 3000; ++i) s += "<action/>"; return s; }() +
                      "</UpdaterScript>", 2, 2},
        BoundCase{"NeverClosed", Nested(40, false), 40, 40},
        BoundCase{"MarkupInsideCommentsValuesAndCdataOpensNothing",
                  "<a x=\"<b><c>\"><!-- <d><e> --><![CDATA[<f><g>]]><?pi <h>?></a>", 1, 1},
        // Close-looking text where the parser sees none: each hides an open element.
        BoundCase{"EndTagInsideAnAttributeValue", "<a x=\"</a>\"><a x='</a>'><a>", 3, 3},
        BoundCase{"EndTagInsideAComment", "<a><!-- </a> --><a><!-- </a> --><a>", 3, 3},
        // Findings of the script fuzzer: a character reference runs to the
        // first ';' and back to the nearest '#' or 'x', over any '<' between.
        BoundCase{"FindingCharacterReferenceStepsOverEndTags",
                  "<a>&#</a>#;<a>&#x</a>x;<a>", 3, 3},
        // In UTF-8 a lead byte takes the next bytes, a '<' or a quote too.
        BoundCase{"Utf8LeadByteSwallowsAnEndTag",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE0</a><a x=\"\xE0\"\"/></a><a>", 2, 3},
        BoundCase{"LegacyEncodingStepsByteByByte",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE0</a><a>\xE0</a>", 1, 3}),
    [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

TEST(ParseXmlBytesTest, RefusesNestingPastTheLimitWithoutParsing) {
  TiXmlDocument document;
  EXPECT_TRUE(ParseXmlBytes(document, Nested(kMaxXmlNesting, true).data(),
                            Nested(kMaxXmlNesting, true).size()));
  for (const size_t depth : {kMaxXmlNesting + 1, size_t(15000), size_t(200000)}) {
    SCOPED_TRACE(depth);
    const std::string text = "<UpdaterScript>" + Nested(depth, true) + "</UpdaterScript>";
    EXPECT_FALSE(ParseXmlBytes(document, text.data(), text.size()));
    EXPECT_EQ(nullptr, document.FirstChild()) << "nothing of it may be used";
  }
}

TEST(ParseXmlBytesTest, ParsesAsLoadFileDoes) {
  TiXmlDocument document;
  const std::string text = "<a\r\nx=\"1\r2\"/>\0<b/>";
  ASSERT_TRUE(ParseXmlBytes(document, text.data(), text.size() + 5));
  EXPECT_STREQ("1\n2", document.FirstChildElement("a")->Attribute("x")) << "line ends";
  EXPECT_EQ(nullptr, document.FirstChildElement("b")) << "the text ends at a zero byte";
  EXPECT_FALSE(ParseXmlBytes(document, "", 0));
}

// A lead byte at the very end makes TinyXML step past the text's terminator;
// the zero bytes behind it stop it there (a sanitized build reports any read
// beyond them).
TEST(ParseXmlBytesTest, Utf8LeadByteAtTheEndIsAnError) {
  for (const std::string text : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"\xF0",
                                 "\xEF\xBB\xBF<a>\xF0"}) {
    TiXmlDocument document;
    EXPECT_FALSE(ParseXmlBytes(document, text.data(), text.size()));
  }
}

// Finding of the script fuzzer: a copy naming neither file was listed as a
// string made from a null pointer, which ended the program.
TEST(ActionReaderTest, FindingCopyWithoutSourceOrTargetIsStillNamed) {
  TiXmlDocument script;
  const std::string text = "<UpdaterScript><action type=\"copy\"/><action type=\"copy\" "
                           "source=\"s\"/><action type=\"copy\" target=\"t\"/></UpdaterScript>";
  ASSERT_TRUE(ParseXmlBytes(script, text.data(), text.size()));
  const char* const names[] = {"(a copy action without source or target)", "s", "t"};
  const char* const missing[] = {"source", "target", "source"};
  int i = 0;
  for (const TiXmlElement* element = FirstAction(&script); element; element = NextAction(element), ++i) {
    const ScriptAction action = ReadAction(*element);
    EXPECT_EQ(ActionKind::Copy, action.kind);
    EXPECT_STREQ(missing[i], action.missing);
    EXPECT_STREQ(names[i], FailedCopyName(action));
  }
  EXPECT_EQ(3, i);
}

}  // namespace
