// Journals planted in the undo folder by anyone who can write the game's
// folder, met by the real updater: a journal the machine's registry does not
// record is left exactly as it is, nothing of the game changes by it (every
// file's SHA-256 compared), and the update itself goes on to "Done!".
//
// Where Wine (8, Debian's) differs from Windows, as these tests meet it: a
// file reached through a Unix symbolic link shows no reparse point and opens
// as what it leads to, and a rename of it moves its target (on Windows the
// link itself would move); the updater never renames such a file at all.
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "E2eFixture.h"
#include "GameData.h"
#include "UnixLink.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {
namespace {

const char kGameFiles[][32] = {"Orlith.exe", "data\\world.pak", "data\\other.pak"};

// The stamp the updater reads of a file, as its journal writes it: anyone
// may read it.
std::string StampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WideName(path).c_str(), GetFileExInfoStandard, &data)) return "0 0";
  const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const uint64_t lastWrite =
      (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return std::to_string(size) + " " + std::to_string(lastWrite);
}

std::string RunRecord() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sandvale\\Orlith", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return std::string();
  wchar_t text[256] = {};
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  const LONG status =
      RegQueryValueExW(key, L"UpdateRun", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? Utf8Name(text) : std::string();
}

void SetRunRecord(const std::string& record) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sandvale\\Orlith", 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  if (record.empty()) {
    RegDeleteValueW(key, L"UpdateRun");
  } else {
    const std::wstring wide = WideName(record);
    RegSetValueExW(key, L"UpdateRun", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   DWORD((wide.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

const std::string kRun = "0123456789abcdef0123456789abcdef";

// Each Installation starts and ends with no record of a run.
class PlantedJournalTest : public E2eTest {
 protected:

  // A game, an outside file, and an update that only adds a file.
  void Arrange() {
    Install().WriteInstalled("Orlith.exe", "the game's program");
    Install().WriteInstalled("data\\world.pak", ArchiveLike(31, 20000));
    Install().WriteInstalled("data\\other.pak", ArchiveLike(32, 20000));
    outside_ = Install().Root() + "\\outside.dat";
    WriteFile(outside_, "another program's file");
    MakeDirectories(Install().InstalledPath("TARNUNDO"));
    Install().WriteShipped("added.dat", "added");
    Install().WriteScript(
        UpdateScript("<action type=\"copy\" source=\"added.dat\" target=\"added.dat\"/>\n"));
  }

  std::map<std::string, std::string> Hashes() {
    std::map<std::string, std::string> hashes;
    for (const char* name : kGameFiles)
      hashes[name] = Sha256Of(ReadFile(Install().InstalledPath(name)));
    hashes["outside"] = Sha256Of(ReadFile(outside_));
    return hashes;
  }

  // The update runs through, the planted journal left as it was.
  void ExpectLeftAlone(const std::string& journal) {
    const std::map<std::string, std::string> before = Hashes();
    const std::string journalPath = Install().InstalledPath("TARNUNDO\\journal");
    const std::string log = Play();
    EXPECT_NE(log.find("A journal that this updater did not record is left alone: '" + journalPath +
                       "'\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.size() >= 7 ? log.substr(log.size() - 7) : log, "Done!\r\n") << log;
    EXPECT_EQ(Hashes(), before) << log;
    EXPECT_EQ(ReadFile(journalPath), journal) << "the planted journal was changed";
    EXPECT_EQ(ReadFile(Install().InstalledPath("added.dat")), "added");
    EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO\\journal.1")));
    EXPECT_EQ(RunRecord(), "");
    EXPECT_TRUE(player_->MessageBoxes().empty());
  }

  std::string outside_;
};

// Lines that name what anyone can read of the game's files: a file "made"
// with the program's own stamp, a "kept" old world.pak that is a planted
// file, a game folder "made"; under each header, with no record or with
// one of another run.
TEST_F(PlantedJournalTest, APlantedJournalChangesNothing) {
  struct Case {
    const char* name;
    const char* header;
    std::string record;
  };
  const Case cases[] = {
      {"no record", "Tarn Updater journal 2 0123456789abcdef0123456789abcdef", ""},
      {"another run's record", "Tarn Updater journal 2 0123456789abcdef0123456789abcdef",
       "fedcba9876543210fedcba9876543210 journal"},
      {"the older header", "Tarn Updater journal 1", ""},
  };
  for (const Case& planted : cases) {
    SCOPED_TRACE(planted.name);
    NewInstallation();
    Arrange();
    Install().WriteInstalled("TARNUNDO\\1.old", "planted world");
    const std::string journal =
        std::string(planted.header) + "\nfile " + StampOf(Install().InstalledPath("Orlith.exe")) +
        " Orlith.exe\nkeep 1.old " + StampOf(Install().InstalledPath("TARNUNDO\\1.old")) +
        " data\\world.pak\nfolder data\n";
    WriteFile(Install().InstalledPath("TARNUNDO\\journal"), journal);
    SetRunRecord(planted.record);
    ExpectLeftAlone(journal);
    EXPECT_EQ(ReadFile(Install().InstalledPath("TARNUNDO\\1.old")), "planted world");
  }
}

// A kept old file that is a link to another game file or to a file outside
// the game's folders, in a journal whose run is recorded (as if its
// identifier were known): it is no kept file, and is left.
TEST_F(PlantedJournalTest, AKeptFileThatIsALinkIsLeft) {
  if (!UnixLink::Supported()) GTEST_SKIP() << "the links are made the Unix way, under Wine";
  for (const bool toOutside : {false, true}) {
    SCOPED_TRACE(toOutside ? "to an outside file" : "to another game file");
    NewInstallation();
    Arrange();
    const std::string target = toOutside ? outside_ : Install().InstalledPath("data\\other.pak");
    const std::string kept = Install().InstalledPath("TARNUNDO\\1.old");
    UnixLink link(kept, target);
    WriteFile(Install().InstalledPath("TARNUNDO\\journal"),
              "Tarn Updater journal 2 " + kRun + "\nkeep 1.old " + StampOf(target) +
                  " data\\world.pak\n");
    SetRunRecord(kRun + " journal");
    const std::map<std::string, std::string> before = Hashes();
    const std::string log = Play();
    EXPECT_NE(log.find("'" + kept + "' is a link or has another name, so it is not the old '" +
                       Install().InstalledPath("data\\world.pak") +
                       "' that this updater kept, and was left alone\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.substr(log.size() - 7), "Done!\r\n") << log;
    EXPECT_EQ(Hashes(), before);
    EXPECT_EQ(RunRecord(), "");
    EXPECT_FALSE(FileExists(Install().InstalledPath("TARNUNDO\\journal")));
  }
}

// A journal that is a second name of an outside file is not read, even
// with a record of its run (whoever writes the outside file writes it).
TEST_F(PlantedJournalTest, AJournalWithASecondNameIsNotRead) {
  Arrange();
  const std::string journal = "Tarn Updater journal 2 " + kRun + "\nfile " +
                              StampOf(Install().InstalledPath("Orlith.exe")) + " Orlith.exe\n";
  WriteFile(outside_, journal);
  ASSERT_TRUE(CreateHardLinkW(WideName(Install().InstalledPath("TARNUNDO\\journal")).c_str(),
                              WideName(outside_).c_str(), nullptr));
  SetRunRecord(kRun + " journal");
  const std::map<std::string, std::string> before = Hashes();
  const std::string log = Play();
  EXPECT_NE(log.find("'" + Install().InstalledPath("TARNUNDO\\journal") +
                     "' is not a plain file with one name, so it was left alone\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.substr(log.size() - 7), "Done!\r\n") << log;
  EXPECT_EQ(Hashes(), before);
  EXPECT_EQ(ReadFile(outside_), journal);
  EXPECT_EQ(RunRecord(), "");
}

}  // namespace
}  // namespace tarn_e2e
