// What recovery asks of the machine before it trusts a journal: the run's
// record beside InstallPath, and whether a file has one name only (a link to
// a file, as Wine makes it, is met end to end in PlantedJournalTest).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Installation.h"
#include "tests/support/WideNames.h"
#include "tests/win32/WindowTesting.h"
#include "win32/Win32FileSystem.h"
#include "win32/Win32Machine.h"

namespace {

using tarn_e2e::Installation;
using tarn_e2e::WriteFile;

TEST(RunRecordTest, IsWrittenReadAndCleared) {
  Installation::SetInstallPath("C:\\Tarn unit tests\\orlith");
  Win32Machine machine;
  std::string record, error;
  EXPECT_TRUE(machine.ClearRecordedRun(error)) << error << " (none there is no failure)";
  EXPECT_FALSE(machine.ReadRecordedRun(record));
  ASSERT_TRUE(machine.RecordRun("0123456789abcdef0123456789abcdef journal.1", error)) << error;
  EXPECT_TRUE(machine.ReadRecordedRun(record));
  EXPECT_EQ(record, "0123456789abcdef0123456789abcdef journal.1");
  // Not text, or longer than any record: a record still, of no run.
  const DWORD number = 7;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sandvale\\Orlith", 0,
                          KEY_SET_VALUE | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"UpdateRun", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  EXPECT_TRUE(machine.ReadRecordedRun(record));
  EXPECT_EQ(record, "");
  const std::wstring longer(400, L'a');
  RegSetValueExW(key, L"UpdateRun", 0, REG_SZ, reinterpret_cast<const BYTE*>(longer.c_str()),
                 DWORD((longer.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_TRUE(machine.ReadRecordedRun(record));
  EXPECT_EQ(record, "");
  EXPECT_TRUE(machine.ClearRecordedRun(error)) << error;
  EXPECT_FALSE(machine.ReadRecordedRun(record));
  Installation::RemoveInstallPath();
}

TEST(RunRecordTest, OnlyAPlainFileWithOneNameIsASoleName) {
  const std::string folder = MakeTempFolder("sole");
  const std::string plain = folder + "\\plain.dat", kept = folder + "\\kept.dat";
  WriteFile(plain, "plain");
  WriteFile(kept, "kept");
  Win32FileSystem files;
  FileError error;
  EXPECT_TRUE(files.SoleName(plain, error)) << error.text;
  ASSERT_TRUE(CreateHardLinkW(WideName(folder + "\\second.dat").c_str(), WideName(kept).c_str(),
                              nullptr));
  EXPECT_FALSE(files.SoleName(kept, error)) << "a second name of it";
  EXPECT_FALSE(files.SoleName(folder + "\\second.dat", error));
  EXPECT_FALSE(files.SoleName(folder, error)) << "a folder";
  EXPECT_FALSE(files.SoleName(folder + "\\missing.dat", error));
  EXPECT_TRUE(error.notFound);
  ASSERT_TRUE(DeleteFileW(WideName(folder + "\\second.dat").c_str()));
  EXPECT_TRUE(files.SoleName(kept, error)) << "its only name again";
}

}  // namespace
