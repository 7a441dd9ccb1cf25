// The install folder as the game's installation stored it in the registry.
#include "win32/Win32Machine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Installation.h"
#include "tests/support/WideNames.h"

namespace {

using tarn_e2e::Installation;

const wchar_t kNowhere[] = L"C:\\Tarn unit tests\\no such install";

struct InstallPathCase {
  const char* name;
  std::wstring data;  // as stored, in UTF-16
  bool terminated;    // stored with its terminating NUL
  DWORD type;
  std::string expected;  // UTF-8
};

class InstallPathTest : public testing::TestWithParam<InstallPathCase> {
 protected:
  void TearDown() override {
    Installation::RemoveInstallPath();
    SetEnvironmentVariableW(L"TARN_TEST_GAMES", nullptr);
  }
};

TEST_P(InstallPathTest, IsTakenAsStored) {
  const InstallPathCase& c = GetParam();
  if (c.type == REG_NONE) {
    Installation::RemoveInstallPath();
  } else {
    Installation::SetInstallPathValue(
        c.data.c_str(), static_cast<uint32_t>((c.data.size() + (c.terminated ? 1 : 0)) * 2), c.type);
  }
  SetEnvironmentVariableW(L"TARN_TEST_GAMES", L"D:\\Spiele \u00e9\u00e8");
  EXPECT_EQ(Win32Machine().InstallPath(), c.expected);
}

const std::wstring kLong = L"E:\\" + std::wstring(2000, L'\u0436') + L"\\Orlith";

INSTANTIATE_TEST_SUITE_P(
    Registry, InstallPathTest,
    testing::Values(
        InstallPathCase{"Plain", kNowhere, true, REG_SZ, Utf8Name(kNowhere)},
        InstallPathCase{"WithoutTerminator", kNowhere, false, REG_SZ, Utf8Name(kNowhere)},
        InstallPathCase{"TrailingBackslashKept", L"D:\\Orlith\\", true, REG_SZ, "D:\\Orlith\\"},
        InstallPathCase{"Missing", L"", true, REG_NONE, ""},
        // Names no code page holds all of, and one outside the Basic Multilingual Plane.
        InstallPathCase{"OutsideTheCodePage", L"C:\\\u0418\u0433\u0440\u0430\\Orlith \u5730\u56fe \U0001F3AE",
                        true, REG_SZ, "C:\\Игра\\Orlith 地图 🎮"},
        InstallPathCase{"PastTheOldLimits", kLong, true, REG_SZ, Utf8Name(kLong)},
        InstallPathCase{"Expandable", L"%TARN_TEST_GAMES%\\Orlith", true, REG_EXPAND_SZ,
                        "D:\\Spiele éè\\Orlith"},
        InstallPathCase{"ExpandableWithoutTerminator", L"%TARN_TEST_GAMES%\\Orlith", false,
                        REG_EXPAND_SZ, "D:\\Spiele éè\\Orlith"},
        // Variables stay as they are in a plain string.
        InstallPathCase{"PlainIsNotExpanded", L"%TARN_TEST_GAMES%\\Orlith", true, REG_SZ,
                        "%TARN_TEST_GAMES%\\Orlith"},
        // What is not text names no folder, and neither does text that is not
        // UTF-16: the run then says the install folder was not found.
        InstallPathCase{"NotText", kNowhere, true, REG_BINARY, ""},
        InstallPathCase{"HalfASurrogatePair", L"C:\\Games\\\xD83C Orlith", true, REG_SZ, ""}),
    [](const testing::TestParamInfo<InstallPathCase>& info) { return info.param.name; });

}  // namespace
