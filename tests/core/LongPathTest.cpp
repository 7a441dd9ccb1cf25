/*
 * Runs ExtendedLengthPath over a table of Windows paths, one test per row. Each row pairs an input
 * with the expected return value and, where the path is taken, the exact text expected in the
 * output argument. Full drive paths and shares are taken; relative, device and incomplete ones are
 * refused.
 */
#include "platform/LongPath.h"

#include <gtest/gtest.h>

namespace {

struct LongPathCase {
  const char* name;
  std::u16string path;
  bool taken;
  // Compared where taken is true; a refused row leaves it empty and the output goes unchecked.
  std::u16string extended;
};

class LongPathTest : public testing::TestWithParam<LongPathCase> {};

TEST_P(LongPathTest, GivesTheExtendedForm) {
  std::u16string extended;
  ASSERT_EQ(ExtendedLengthPath(GetParam().path, extended), GetParam().taken);
  if (GetParam().taken) {
    EXPECT_EQ(extended, GetParam().extended);
  }
}

// The forward-slash row shows two rules at once: c:/Games/Orlith gets backslashes but keeps its
// lower-case drive letter.
INSTANTIATE_TEST_SUITE_P(
    Forms, LongPathTest,
    testing::Values(
        LongPathCase{"Local", u"C:\\Games\\Orlith\\world.pak", true,
                     u"\\\\?\\C:\\Games\\Orlith\\world.pak"},
        LongPathCase{"ForwardSlashes", u"c:/Games/Orlith", true, u"\\\\?\\c:\\Games\\Orlith"},
        LongPathCase{"DriveRoot", u"D:\\", true, u"\\\\?\\D:\\"},
        LongPathCase{"Share", u"\\\\server\\games\\Orlith", true,
                     u"\\\\?\\UNC\\server\\games\\Orlith"},
        LongPathCase{"AlreadyExtended", u"\\\\?\\C:\\Games", true, u"\\\\?\\C:\\Games"},
        LongPathCase{"AlreadyExtendedShare", u"\\\\?\\UNC\\s\\g\\x", true, u"\\\\?\\UNC\\s\\g\\x"},
        LongPathCase{"Relative", u"patches\\world.pak.bsdiff", false, u""},
        LongPathCase{"DriveRelative", u"C:Games", false, u""},
        LongPathCase{"RootOfCurrentDrive", u"\\Games", false, u""},
        LongPathCase{"Device", u"\\\\.\\COM1", false, u""},
        LongPathCase{"ShareWithoutItsName", u"\\\\server", false, u""},
        LongPathCase{"ShareWithEmptyName", u"\\\\server\\\\x", false, u""},
        LongPathCase{"Empty", u"", false, u""},
        LongPathCase{"PrefixAlone", u"\\\\?\\", false, u""}),
    [](const testing::TestParamInfo<LongPathCase>& info) { return info.param.name; });

}  // namespace
