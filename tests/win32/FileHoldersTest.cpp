// Naming the programs that hold a file, through the system's Restart Manager.
// Wine's Restart Manager starts a session but reports no holder at all, so
// under Wine these tests see the "nobody named" answer the updater falls
// back on; on Windows they see this very process named.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Installation.h"
#include "tests/win32/WindowTesting.h"
#include "win32/FileHolders.h"
#include "win32/Handles.h"

namespace {

using tarn_e2e::WriteFile;

bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(FileHoldersTest, NamesThisProcessWhileItHoldsTheFileAndNobodyOnceItLetsGo) {
  const std::string folder = MakeTempFolder("holders");
  const std::string path = folder + "\\held.dat";
  WriteFile(path, "held");
  UniqueHandle holder(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.Valid());

  const std::vector<FileHolder> held = FileHoldersOf(path);
  if (held.empty()) {
    EXPECT_TRUE(UnderWine()) << "Windows' Restart Manager names every holder";
  } else {
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].processId, GetCurrentProcessId());
    EXPECT_EQ(held[0].exe, "win32_test.exe");
    EXPECT_FALSE(held[0].name.empty());
  }
  std::printf("holders reported while held: %u\n", static_cast<unsigned>(held.size()));

  holder.Reset();
  EXPECT_TRUE(FileHoldersOf(path).empty());
  // Names that no file can have, and a file that is not there, have nobody.
  EXPECT_TRUE(FileHoldersOf(folder + "\\missing.dat").empty());
  EXPECT_TRUE(FileHoldersOf(folder + "\\broken\xff.dat").empty());
}

}  // namespace
