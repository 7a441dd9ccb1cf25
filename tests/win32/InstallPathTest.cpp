// The install folder as the game's installation stored it in the registry.
#include "win32/Win32Machine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Installation.h"

namespace {

using tarn_e2e::Installation;

// Each case stores raw bytes under a chosen registry type, or removes the value, and then asks a
// new Win32Machine for the install path. TearDown removes the value again, so no case leaves its
// path to the next.
const char kNowhere[] = "C:\\Tarn unit tests\\no such install";

struct InstallPathCase {
  const char* name;
  std::string data;  // as stored, terminator included or not
  DWORD type;
  std::string expected;
};

class InstallPathTest : public testing::TestWithParam<InstallPathCase> {
 protected:
  void TearDown() override { Installation::RemoveInstallPath(); }
};

TEST_P(InstallPathTest, IsTakenAsStored) {
  const InstallPathCase& c = GetParam();
  // Empty data means no value at all, not a stored empty string.
  if (c.data.empty()) {
    Installation::RemoveInstallPath();
  } else {
    // The size counts the terminator only if the data holds one: "TrailingBackslashKept" stores 11
    // bytes and expects 10 characters back.
    Installation::SetInstallPathValue(c.data.data(), static_cast<uint32_t>(c.data.size()), c.type);
  }
  EXPECT_EQ(Win32Machine().InstallPath(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, InstallPathTest,
    testing::Values(InstallPathCase{"Plain", std::string(kNowhere) + '\0', REG_SZ, kNowhere},
                    InstallPathCase{"WithoutTerminator", kNowhere, REG_BINARY, kNowhere},
                    InstallPathCase{"TrailingBackslashKept", std::string("D:\\Orlith\\\0", 11),
                                    REG_SZ, "D:\\Orlith\\"},
                    InstallPathCase{"Missing", "", REG_SZ, ""}),
    [](const testing::TestParamInfo<InstallPathCase>& info) { return info.param.name; });

}  // namespace
