// The file system's changes on real folders once confined: each made
// relative to a folder reached one name at a time from a held root. A link
// at any step is refused where it leads out, each root is its own wall, and
// a folder held by the run stays where it was. Links are Unix symbolic links
// in the prefix (Wine's programs meet them as links); those cases skip
// outside Wine. Under Wine 8 a link to a folder opens as the folder it leads
// to and shows no reparse point, and a held folder can still be renamed:
// both are noted where they matter.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GameData.h"
#include "Installation.h"
#include "UnixLink.h"
#include "tests/win32/WindowTesting.h"
#include "win32/Win32FileSystem.h"

namespace {

using tarn_e2e::ReadFile;
using tarn_e2e::UnixLink;
using tarn_e2e::WriteFile;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every name below `folder`, with its content ("<folder>" for a folder).
void List(const std::string& folder, const std::string& prefix,
          std::vector<std::string>& found) {
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      found.push_back(prefix + name + "/");
      List(folder + "\\" + name, prefix + name + "/", found);
    } else {
      found.push_back(prefix + name + "=" + ReadFile(folder + "\\" + name));
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> found;
  List(folder, "", found);
  return found;
}

class HeldFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string base = MakeTempFolder("held");
    install_ = base + "\\game";
    appData_ = base + "\\appdata";
    victim_ = base + "\\victim";
    for (const std::string& folder : {install_, install_ + "\\data", install_ + "\\data\\maps",
                                      appData_, victim_, victim_ + "\\maps"})
      CreateDirectoryA(folder.c_str(), nullptr);
    WriteFile(install_ + "\\data\\maps\\north.map", "north 1.0");
    WriteFile(appData_ + "\\settings.ini", "player's settings");
    WriteFile(victim_ + "\\precious.dll", "precious");
    WriteFile(victim_ + "\\maps\\north.map", "the victim's map");
    std::vector<std::string> real;
    FileError error;
    ASSERT_TRUE(files_.Confine({install_, appData_}, real, error)) << error.text;
    victimBefore_ = Listing(victim_);
  }

  bool CreateWith(const std::string& path, const std::string& content, FileError& error) {
    std::unique_ptr<OutputFile> out = files_.Create(path, error);
    return out && out->Write(content.data(), uint32_t(content.size()), error);
  }

  std::string install_, appData_, victim_;
  std::vector<std::string> victimBefore_;
  Win32FileSystem files_;
};

// Each change in its place, relative to the held folder: made new, renamed,
// given a second name, flushed and removed, and a folder made and removed.
TEST_F(HeldFolderTest, EachChangeIsMadeInItsFolder) {
  const std::string maps = install_ + "\\data\\maps\\";
  FileError error;
  ASSERT_TRUE(CreateWith(maps + "north.map.partial", "north 1.1", error)) << error.text;
  EXPECT_TRUE(files_.FlushToDisk(maps + "north.map.partial", error)) << error.text;
  EXPECT_TRUE(files_.MoveReplacing(maps + "north.map.partial", maps + "north.map.patched", error))
      << error.text;
  EXPECT_TRUE(files_.CreateFolder(install_ + "\\TARNUNDO"));
  EXPECT_TRUE(files_.KeepAs(maps + "north.map", install_ + "\\TARNUNDO\\1.old", error)) << error.text;
  EXPECT_TRUE(files_.MoveReplacing(maps + "north.map.patched", maps + "north.map", error))
      << error.text;
  EXPECT_FALSE(files_.Move(install_ + "\\TARNUNDO\\1.old", maps + "north.map", error))
      << "a plain move never replaces";
  EXPECT_EQ(ReadFile(maps + "north.map"), "north 1.1");
  EXPECT_EQ(ReadFile(install_ + "\\TARNUNDO\\1.old"), "north 1.0");
  EXPECT_TRUE(files_.DeleteAtOnce(install_ + "\\TARNUNDO\\1.old", error)) << error.text;
  // Held by the run since it was made: it still goes.
  EXPECT_TRUE(files_.DeleteFolder(install_ + "\\TARNUNDO", error)) << error.text;
  EXPECT_FALSE(Exists(install_ + "\\TARNUNDO"));
  EXPECT_TRUE(files_.Delete(appData_ + "\\settings.ini", error)) << error.text;
  EXPECT_FALSE(Exists(appData_ + "\\settings.ini"));
  EXPECT_EQ(Listing(victim_), victimBefore_);
}

// A path below one root never acts in the other, nor anywhere outside both.
TEST_F(HeldFolderTest, EachRootIsItsOwnWall) {
  FileError error;
  EXPECT_FALSE(files_.Move(appData_ + "\\settings.ini", install_ + "\\settings.ini", error));
  EXPECT_FALSE(files_.KeepAs(appData_ + "\\settings.ini", install_ + "\\settings.ini", error));
  EXPECT_FALSE(files_.Move(install_ + "\\data\\maps\\north.map", appData_ + "\\north.map", error));
  EXPECT_FALSE(CreateWith(victim_ + "\\new.dll", "planted", error));
  EXPECT_FALSE(files_.Delete(victim_ + "\\precious.dll", error));
  EXPECT_FALSE(files_.CreateFolder(victim_ + "\\made"));
  EXPECT_EQ(ReadFile(appData_ + "\\settings.ini"), "player's settings");
  EXPECT_FALSE(Exists(install_ + "\\settings.ini"));
  EXPECT_EQ(ReadFile(install_ + "\\data\\maps\\north.map"), "north 1.0");
  EXPECT_EQ(Listing(victim_), victimBefore_);
}

// A folder at each step swapped for a link to the victim's: every change
// below it is refused, and the victim's folder is as it was.
TEST_F(HeldFolderTest, ALinkAtAnyStepIsRefused) {
  if (!UnixLink::Supported()) GTEST_SKIP() << "Unix links only under Wine";
  for (const char* step : {"\\data", "\\data\\maps"}) {
    SCOPED_TRACE(step);
    Win32FileSystem files;
    std::vector<std::string> real;
    FileError error;
    ASSERT_TRUE(files.Confine({install_, appData_}, real, error));
    const std::string folder = install_ + step;
    const std::string aside = folder + ".aside";
    ASSERT_TRUE(MoveFileA(folder.c_str(), aside.c_str()));
    {
      UnixLink link(folder, std::string(step) == "\\data" ? victim_ : victim_ + "\\maps");
      const std::string target = install_ + "\\data\\maps\\north.map";
      std::unique_ptr<OutputFile> out = files.Create(target + ".partial", error);
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(error.outside) << error.text;
      EXPECT_FALSE(files.Delete(target, error));
      EXPECT_FALSE(files.MoveReplacing(target, target + ".old", error));
      EXPECT_FALSE(files.KeepAs(target, install_ + "\\kept", error));
      EXPECT_FALSE(files.FlushToDisk(target, error));
      EXPECT_FALSE(files.CreateFolder(install_ + "\\data\\maps\\new"));
    }
    ASSERT_TRUE(MoveFileA(aside.c_str(), folder.c_str()));
    EXPECT_EQ(Listing(victim_), victimBefore_);
  }
}

// Once reached, a folder is held: swapped for a link afterwards, the next
// change still happens in the folder that was reached. Windows refuses the
// swap itself (the folder is held without delete sharing); under Wine the
// held folder can be renamed, and the change then refused where it lands.
TEST_F(HeldFolderTest, AFolderSwappedAfterItWasReachedChangesNothingOutside) {
  if (!UnixLink::Supported()) GTEST_SKIP() << "Unix links only under Wine";
  const std::string maps = install_ + "\\data\\maps";
  FileError error;
  ASSERT_TRUE(CreateWith(maps + "\\first.partial", "first", error)) << error.text;
  const std::string outside = victim_ + "\\moved";
  if (MoveFileA(maps.c_str(), outside.c_str())) {
    UnixLink link(maps, victim_ + "\\maps");
    EXPECT_FALSE(CreateWith(maps + "\\second.partial", "second", error));
    EXPECT_FALSE(Exists(outside + "\\second.partial"));
    EXPECT_FALSE(Exists(victim_ + "\\maps\\second.partial"));
    link.Remove();
    ASSERT_TRUE(MoveFileA(outside.c_str(), maps.c_str()));
  } else {
    ASSERT_TRUE(CreateWith(maps + "\\second.partial", "second", error)) << error.text;
    EXPECT_EQ(ReadFile(maps + "\\second.partial"), "second");
  }
  EXPECT_EQ(Listing(victim_), victimBefore_);
}

// A link at the name that leads nowhere is removed as a name: its target
// is never made.
TEST_F(HeldFolderTest, ACreateOnADanglingLinkNeverMakesItsTarget) {
  if (!UnixLink::Supported()) GTEST_SKIP() << "Unix links only under Wine";
  const std::string name = install_ + "\\data\\north.map.partial";
  const std::string target = victim_ + "\\made-through-the-link.dll";
  UnixLink link(name, target);
  FileError error;
  ASSERT_TRUE(CreateWith(name, "ours", error)) << error.text;
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(ReadFile(name), "ours");
  EXPECT_TRUE(tarn_e2e::IsPlainName(name));
  EXPECT_EQ(Listing(victim_), victimBefore_);
}

}  // namespace
