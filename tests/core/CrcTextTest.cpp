/*
 * Checks how the checksum text of a script becomes a number, with one table of texts and expected
 * values run through a single parameterised test.
 */
#include "core/CrcText.h"

#include <gtest/gtest.h>

namespace {

struct CrcTextCase {
  const char* text;
  uint32_t value;
};

class CrcTextTest : public testing::TestWithParam<CrcTextCase> {};

TEST_P(CrcTextTest, ReadsHexadecimal) {
  EXPECT_EQ(ParseCrcAttribute(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Reading stops at the first character that isn't a hexadecimal digit: "12zz" gives 0x12 and
// "g123" gives 0, the same as empty or null text.
INSTANTIATE_TEST_SUITE_P(Checksums, CrcTextTest,
                         testing::Values(CrcTextCase{"1a2b3c4d", 0x1a2b3c4du},
                                         CrcTextCase{"0x1A2B3C4D", 0x1a2b3c4du},
                                         CrcTextCase{"0X1a2b3c4d", 0x1a2b3c4du},
                                         CrcTextCase{"  ffffffff", 0xffffffffu},
                                         CrcTextCase{"12zz", 0x12u},
                                         CrcTextCase{"g123", 0u},
                                         CrcTextCase{"", 0u},
                                         CrcTextCase{nullptr, 0u}));

}  // namespace
