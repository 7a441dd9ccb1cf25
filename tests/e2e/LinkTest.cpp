// Links in and around the game's folders, met by the real updater: whatever
// a link leads to outside those folders comes through every run byte for
// byte, and nothing new appears there. The links are Unix symbolic links in
// the Wine prefix, which Wine's programs meet as links; the cases skip
// elsewhere (on Windows they would need links of its own making).
//
// Where Wine (8, Debian's) differs from Windows, as these tests meet it:
// - GetFinalPathNameByHandleW on a handle opened through such a link gives
//   the link's real target, for a folder and for a file, even with
//   FILE_FLAG_OPEN_REPARSE_POINT: the handle is always what the link leads to;
// - a linked folder shows FILE_ATTRIBUTE_REPARSE_POINT to GetFileAttributes,
//   but not on its handle; a linked file shows it nowhere (on Windows both
//   do, and the link opens as itself);
// - deleting a linked file deletes its target, and removing a linked folder
//   (RemoveDirectory, or delete on close) removes the folder it leads to if
//   that is empty; a rename of a linked folder moves the folder it leads
//   to, and a rename onto it is refused. A rename of a file over a linked
//   file replaces the link, on Windows too;
// - a link that leads nowhere is not seen at all (not found, not listed, not
//   opened), yet a new file of its name cannot be made (ERROR_FILE_EXISTS);
//   a rename over it replaces it (on Windows it is seen, and opens, as itself);
// - a Unix program started by CreateProcess gives back no process handle and
//   no exit code (UnixLink waits for a marker file instead);
// - a folder held open without delete sharing can still be renamed (on
//   Windows the rename fails), so what is written relative to it then lands
//   in the folder under its new name, still inside the game's folder.
#include "core/Localiser.h"
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "UnixLink.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {
namespace {

// A folder outside the test's own (beside it in %TEMP%) whose files must
// stay as they were put, with nothing added.
class Victim {
 public:
  Victim(const Installation& install, const std::string& stem)
      : Victim(install.Root().substr(0, install.Root().find_last_of('\\')) + "\\" +
               install.UniqueName(stem)) {}
  // At `dir` (made, and removed afterwards).
  explicit Victim(const std::string& dir) : dir_(dir) { MakeDirectories(dir_); }
  ~Victim() { RemoveTree(dir_); }
  Victim(const Victim&) = delete;
  Victim& operator=(const Victim&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  void Put(const std::string& name, const std::string& content) {
    WriteFile(Path(name), content);
    files_[name] = content;
  }
  void PutFolder(const std::string& name) {
    MakeDirectories(Path(name));
    folders_.push_back(name);
  }

  // Every file as it was put, every folder still there and empty, and no
  // other name in the folder.
  testing::AssertionResult Unchanged() const {
    std::map<std::string, bool> seen;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (std::find(folders_.begin(), folders_.end(), name) != folders_.end()) {
          if (!DirectoryExists(Path(name)) || !Empty(Path(name))) {
            FindClose(search);
            return testing::AssertionFailure() << "'" << Path(name) << "' was changed";
          }
          seen[name] = true;
          continue;
        }
        if (files_.count(name) == 0) {
          FindClose(search);
          return testing::AssertionFailure() << "'" << Path(name) << "' was made";
        }
        seen[name] = true;
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    for (const std::string& folder : folders_)
      if (!seen[folder]) return testing::AssertionFailure() << "'" << Path(folder) << "' is gone";
    for (const auto& file : files_) {
      if (!seen[file.first]) return testing::AssertionFailure() << "'" << Path(file.first) << "' is gone";
      if (ReadFile(Path(file.first)) != file.second)
        return testing::AssertionFailure() << "'" << Path(file.first) << "' was changed";
    }
    return testing::AssertionSuccess();
  }

 private:
  static bool Empty(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") empty = false;
    } while (empty && FindNextFileA(search, &found));
    FindClose(search);
    return empty;
  }

  std::string dir_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> folders_;
};

// The game's application-data folder put aside for one test, so that the
// test can stand a link of its own in its place; put back afterwards.
class AppDataAside {
 public:
  explicit AppDataAside(const Installation& install)
      : dir_(Installation::AppDataGameDir()), aside_(dir_ + "-" + install.UniqueName("aside")) {
    if (!MoveFileA(dir_.c_str(), aside_.c_str()))
      throw std::runtime_error("could not put " + dir_ + " aside");
  }
  ~AppDataAside() { MoveFileA(aside_.c_str(), dir_.c_str()); }
  AppDataAside(const AppDataAside&) = delete;
  AppDataAside& operator=(const AppDataAside&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::string aside_;
};

class LinkTest : public E2eTest {
 protected:
  void SetUp() override {
    if (!UnixLink::Supported()) GTEST_SKIP() << "the links are made the Unix way, under Wine";
    E2eTest::SetUp();
  }

  static std::string Problem(const std::string& what, const std::string& target,
                             const std::string& link, const std::string& where) {
    return what + " '" + target + "' leads out of the game's folders: '" + link +
           "' is a link to '" + where + "'";
  }
  // Plays a run whose game lingers as it closes, and `swap` done meanwhile,
  // after the check; returns the log.
  template <typename Swap>
  std::string PlaySwapping(Swap swap) {
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed, 3000);
    Launch();
    EXPECT_TRUE(player_->WaitForLog("Closing game\r\n"));
    for (DWORD waited = 0; !FileExists(closed) && waited < 10000; waited += 20) Sleep(20);
    swap();
    player_->RunToEnd();
    const std::string log = player_->Log();
    PressOkAndExpectExit(kAnyExitCode);
    return log;
  }
  static std::string ReallyAt(const std::string& given, const std::string& real) {
    return "'" + given + "' is really at '" + real + "'\r\n";
  }
  static std::string PatchAction(const std::string& target, const Versions& v) {
    return "<action type=\"patch\" target=\"" + target + "\" patchFile=\"world.patch\" oldCrc=\"" +
           Hex(v.oldCrc) + "\" newCrc=\"" + Hex(v.newCrc) + "\"/>\n";
  }
  // The log of a patch of `path` that went through.
  static std::string PatchedLines(const std::string& target, const std::string& path,
                                  const Versions& v) {
    return "ApplyPatch " + target + " world.patch\r\n(CRC " + Hex(v.oldCrc) + " => " +
           Hex(v.newCrc) + ")\r\nOld Path: '" + path + "'\r\nCurrent CRC: " + Hex(v.oldCrc) +
           "\r\nNew Path: '" + path + ".patched'\r\nPatch applied, new CRC: " + Hex(v.newCrc) +
           " (confirmed)\r\n" +
           KeptLine(path.substr(0, path.size() - target.size() - 1), path, 1) + "MoveFile to '" + path +
           "' succeeded\r\n\r\n";
  }
};

const Versions& World() {
  static const Versions versions = MakeVersions(20240917u, 48 * 1024);
  return versions;
}

// A link anywhere below the game's folders that leads out stops the run in
// the check, with the game still running and nothing changed, and the box
// and the log name the link and where it points.
TEST_F(LinkTest, LinkOutOfTheGamesFoldersStopsTheRunBeforeAnyChange) {
  const Versions& v = World();
  struct Planted {
    std::string script;
    std::vector<std::string> problems;
    std::string before = "";  // the check's lines before the problems
  };
  struct Case {
    const char* name;
    // Lays the installation, the victim's files and the links; returns the
    // script and the problems the check must find.
    Planted (*plant)(Installation&, Victim&, std::vector<std::unique_ptr<UnixLink>>&);
  };
  static const Case cases[] = {
      {"a game folder linked outside, under a patch, a copy and a delete",
       [](Installation& install, Victim& victim, std::vector<std::unique_ptr<UnixLink>>& links) {
         victim.Put("world.pak", World().oldData);
         victim.Put("old.pak", "old");
         install.WriteShipped("north.map", "north");
         const std::string data = install.InstalledPath("data");
         links.push_back(std::make_unique<UnixLink>(data, victim.Dir()));
         return Planted{
             UpdateScript(PatchAction("data\\world.pak", World()) +
                          "<action type=\"copy\" source=\"north.map\" "
                          "target=\"data\\maps\\north.map\"/>\n"
                          "<action type=\"delete\" folder=\"install\" target=\"data\\old.pak\"/>\n"),
             {Problem("The patch target", "data\\world.pak", data, victim.Dir()),
              Problem("The copy target", "data\\maps\\north.map", data, victim.Dir()),
              Problem("The delete target", "data\\old.pak", data, victim.Dir())}};
       }},
      {"an installed file linked to a file outside, under a delete",
       [](Installation& install, Victim& victim, std::vector<std::unique_ptr<UnixLink>>& links) {
         victim.Put("precious.dll", "precious");
         const std::string old = install.InstalledPath("old.dll");
         links.push_back(std::make_unique<UnixLink>(old, victim.Path("precious.dll")));
         return Planted{
             UpdateScript("<action type=\"delete\" folder=\"install\" target=\"old.dll\"/>\n"),
             {Problem("The delete target", "old.dll", old, victim.Path("precious.dll"))}};
       }},
      // The victim stands for the system folder.
      {"a folder in the game's application data linked outside",
       [](Installation& install, Victim& victim, std::vector<std::unique_ptr<UnixLink>>& links) {
         victim.Put("shadercache.bin", "the system's");
         const std::string cache = install.UniqueName("cache");
         const std::string link = Installation::AppDataGameDir() + "\\" + cache;
         links.push_back(std::make_unique<UnixLink>(link, victim.Dir()));
         return Planted{UpdateScript("<action type=\"delete\" folder=\"appdata\" target=\"" +
                                     cache + "\\shadercache.bin\"/>\n"),
                        {Problem("The delete target", cache + "\\shadercache.bin", link,
                                 victim.Dir())}};
       }},
      // The game's folder is found where it really is, and the links below
      // it are looked for there.
      {"a game moved through a link, with a folder in it linked outside",
       [](Installation& install, Victim& victim, std::vector<std::unique_ptr<UnixLink>>& links) {
         victim.Put("world.pak", World().oldData);
         const std::string moved = install.Root() + "\\moved";
         MakeDirectories(moved);
         RemoveDirectoryA(install.InstallDir().c_str());
         links.push_back(std::make_unique<UnixLink>(install.InstallDir(), moved));
         links.push_back(std::make_unique<UnixLink>(moved + "\\data", victim.Dir()));
         return Planted{UpdateScript(PatchAction("data\\world.pak", World())),
                        {Problem("The patch target", "data\\world.pak", moved + "\\data",
                                 victim.Dir())},
                        ReallyAt(install.InstallDir(), moved)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    Install().WriteShipped("world.patch", v.patch);
    Victim victim(Install(), "victim");
    std::vector<std::unique_ptr<UnixLink>> links;
    const Planted planted = c.plant(Install(), victim, links);
    Install().WriteScript(planted.script);
    StandInGame game(StandInExe());
    const std::string closed = Install().Root() + "\\closed.marker";
    game.Start(closed);

    std::string lines = planted.before;
    for (const std::string& problem : planted.problems) lines += problem + "\r\n";
    EXPECT_EQ(StoppedByCheckLog(Install().InstallDir(), lines), Play());
    EXPECT_TRUE(victim.Unchanged());
    EXPECT_FALSE(FileExists(closed)) << "the game was asked to close";
    EXPECT_EQ(1u, player_->MessageBoxes().size());
    if (player_->MessageBoxes().size() == 1) {
      // The box names each target as Problem() quotes it first.
      std::vector<std::string> told;
      for (const std::string& problem : planted.problems) {
        const size_t open = problem.find(" '") + 2;
        told.push_back(Localiser::English(
            Message::FileOutside, {{"file", problem.substr(open, problem.find("' leads out") - open)}}));
      }
      EXPECT_EQ(CheckBox(told), player_->MessageBoxes()[0].text);
    }
  }
}

// The game's own folder in application data made a link: any program the
// player runs can do that, so it is no moved folder to follow but a link
// leading elsewhere, refused before any change whatever it leads to (the
// system's folder, which the victim stands for; the install folder; another
// program's folder in application data).
TEST_F(LinkTest, GamesApplicationDataFolderLinkedElsewhereIsRefused) {
  const char* const places[] = {"outside", "the install folder", "another program's data"};
  for (const char* place : places) {
    SCOPED_TRACE(place);
    NewInstallation();
    const std::string roaming = Installation::AppDataGameDir().substr(
        0, Installation::AppDataGameDir().rfind("\\Ostrell Works"));
    std::unique_ptr<Victim> victim;
    if (std::string(place) == "outside")
      victim = std::make_unique<Victim>(Install(), "victim");
    else if (std::string(place) == "another program's data")
      victim = std::make_unique<Victim>(roaming + "\\" + Install().UniqueName("OtherProgram"));
    const std::string target = victim ? victim->Dir() : Install().InstallDir();
    if (victim) {
      victim->Put("settings.ini", "another's");
      victim->Put("shadercache.bin", "the system's");
    }
    Install().WriteInstalled("settings.ini", "the game's");
    Install().WriteShipped("new.dll", "new");
    AppDataAside aside(Install());
    UnixLink link(aside.Dir(), target);
    Install().WriteScript(
        UpdateScript("<action type=\"delete\" folder=\"appdata\" target=\"settings.ini\"/>\n"
                     "<action type=\"delete\" folder=\"appdata\" target=\"shadercache.bin\"/>\n"
                     "<action type=\"copy\" source=\"new.dll\" target=\"new.dll\"/>\n"));

    const std::string problem = "The game's application-data folder cannot be used: '" +
                                aside.Dir() + "' is a link to '" + target + "'";
    EXPECT_EQ(StoppedByCheckLog(Install().InstallDir(), problem + "\r\n"), Play());
    if (victim) {
      EXPECT_TRUE(victim->Unchanged());
    }
    EXPECT_EQ("the game's", ReadFile(Install().InstalledPath("settings.ini")));
    EXPECT_FALSE(FileExists(Install().InstalledPath("new.dll")));
    ASSERT_EQ(1u, player_->MessageBoxes().size());
    EXPECT_EQ(CheckBox({Localiser::English(Message::CheckFileProblem, {{"file", aside.Dir()}})}),
              player_->MessageBoxes()[0].text);
  }
}

// Links planted on the names the updater writes before it puts a file in
// place: each is removed as a link, the updater's own file takes the name,
// and what the link led to is left as it was.
TEST_F(LinkTest, LinksOnTheUpdatersWorkingNamesAreRemovedAsLinks) {
  const Versions& v = World();
  Victim victim(Install(), "victim");
  victim.Put("precious.dll", "precious");
  victim.Put("notes.txt", "notes");
  Install().WriteInstalled("data\\world.pak", v.oldData);
  Install().WriteShipped("world.patch", v.patch);
  Install().WriteShipped("readme.txt", "read me");
  const std::string world = Install().InstalledPath("data\\world.pak");
  const std::string readme = Install().InstalledPath("readme.txt");
  Install().WriteShipped("manual.txt", "manual");
  const std::string manual = Install().InstalledPath("manual.txt");
  UnixLink patched(world + ".patched", victim.Path("precious.dll"));
  UnixLink copying(readme + ".copying", victim.Path("notes.txt"));
  // A link to nothing: under Wine the name can be neither looked up nor opened.
  UnixLink nowhere(manual + ".copying", victim.Path("made.txt"));
  Install().WriteScript(UpdateScript(
      PatchAction("data\\world.pak", v) +
      "<action type=\"copy\" source=\"readme.txt\" target=\"readme.txt\"/>\n"
      "<action type=\"copy\" source=\"manual.txt\" target=\"manual.txt\"/>\n"));

  EXPECT_EQ(FinishedLog(PatchedLines("data\\world.pak", world, v) +
                        CopyLines("readme.txt", readme, true) +
                        CopyLines("manual.txt", manual, true)),
            Play());
  EXPECT_TRUE(victim.Unchanged());
  EXPECT_TRUE(ReadFile(world) == v.newData);
  EXPECT_EQ("read me", ReadFile(readme));
  EXPECT_EQ("manual", ReadFile(manual));
  for (const std::string& path : {world, readme, manual})
    EXPECT_TRUE(IsPlainName(path)) << path << " is reached through a link";
  for (const std::string& path : {world + ".patched", readme + ".copying", manual + ".copying"})
    EXPECT_FALSE(FileExists(path)) << path;
}

// A link to a folder planted on a working name. Under Wine every way to
// remove, rename or replace it acts on the folder it leads to, so it stays
// and the copy is refused; on Windows the link itself would go and the copy
// be made.
TEST_F(LinkTest, FolderLinkOnAWorkingNameIsNeverRemovedThrough) {
  Victim victim(Install(), "victim");
  victim.PutFolder("cache");
  Install().WriteShipped("readme.txt", "read me");
  const std::string readme = Install().InstalledPath("readme.txt");
  UnixLink copying(readme + ".copying", victim.Path("cache"));
  Install().WriteScript(
      UpdateScript("<action type=\"copy\" source=\"readme.txt\" target=\"readme.txt\"/>\n"));

  EXPECT_EQ(FinishedLog(CopyLines("readme.txt", readme, false, SystemText(ERROR_ACCESS_DENIED))),
            Play());
  EXPECT_TRUE(victim.Unchanged());
  EXPECT_FALSE(FileExists(readme));
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  EXPECT_EQ("These files could not be copied:\n" + readme +
                "\n\nThe game may not be fully up to date. Run the update again.",
            player_->MessageBoxes()[0].text);
}

// A game moved elsewhere and reached through a link is updated where it
// really is, and the log says where that is.
TEST_F(LinkTest, InstallFolderThatIsALinkIsWorkedOnWhereItReallyIs) {
  const Versions& v = World();
  const std::string moved = Install().Root() + "\\moved\\Orlith";
  MakeDirectories(moved + "\\data");
  WriteFile(moved + "\\data\\world.pak", v.oldData);
  Install().WriteShipped("world.patch", v.patch);
  RemoveDirectoryA(Install().InstallDir().c_str());
  UnixLink link(Install().InstallDir(), moved);
  Install().WriteScript(UpdateScript(PatchAction("data\\world.pak", v)));

  EXPECT_EQ(FinishedLog(PatchedLines("data\\world.pak", moved + "\\data\\world.pak", v), "",
                        ReallyAt(Install().InstallDir(), moved)),
            Play());
  EXPECT_TRUE(ReadFile(moved + "\\data\\world.pak") == v.newData);
  EXPECT_TRUE(IsPlainName(moved + "\\data\\world.pak"));
  EXPECT_EQ(moved, RealPath(Install().InstallDir())) << "the link itself stays";
}

// A folder swapped for a link after the check (while the game takes its
// time to close): the change is refused where it is made, decided from
// where the open folder really is, and the run says which copy failed and
// where the folder leads.
TEST_F(LinkTest, FolderSwappedForALinkDuringTheRunIsRefusedAtTheChange) {
  Victim victim(Install(), "victim");
  victim.Put("south.map", "south");
  MakeDirectories(Install().InstalledPath("maps"));
  Install().WriteShipped("north.map", "north");
  Install().WriteScript(
      UpdateScript("<action type=\"copy\" source=\"north.map\" target=\"maps\\north.map\"/>\n"));

  std::unique_ptr<UnixLink> link;
  const std::string log = PlaySwapping([&] {
    ASSERT_TRUE(RemoveDirectoryW(LongName(Install().InstalledPath("maps")).c_str()));
    link = std::make_unique<UnixLink>(Install().InstalledPath("maps"), victim.Dir());
  });

  const std::string dest = Install().InstalledPath("maps\\north.map");
  EXPECT_NE(std::string::npos,
            log.find(CopyLines("north.map", dest, false,
                               "'" + Install().InstalledPath("maps") + "' leads to '" +
                                   victim.Dir() + "', outside the game's folders")))
      << log;
  ASSERT_EQ(1u, player_->MessageBoxes().size()) << log;
  EXPECT_NE(std::string::npos, player_->MessageBoxes()[0].text.find(dest));
  EXPECT_TRUE(victim.Unchanged());
}

// The same before a patch. The engine writes its new file by name, not
// through the file system that decides from the open folder: the patch
// action looks at the way there once more right before the engine runs.
TEST_F(LinkTest, FolderSwappedForALinkBeforeAPatchIsRefusedAtTheChange) {
  const Versions& v = World();
  Victim victim(Install(), "victim");
  victim.Put("world.pak", v.oldData);
  Install().WriteInstalled("data\\world.pak", v.oldData);
  Install().WriteShipped("world.patch", v.patch);
  Install().WriteScript(UpdateScript(PatchAction("data\\world.pak", v)));
  const std::string data = Install().InstalledPath("data");

  std::unique_ptr<UnixLink> link;
  const std::string log = PlaySwapping([&] {
    ASSERT_TRUE(MoveFileW(LongName(data).c_str(), LongName(data + "-aside").c_str()));
    link = std::make_unique<UnixLink>(data, victim.Dir());
  });

  EXPECT_EQ(std::string::npos, log.find("Done!")) << log;
  EXPECT_EQ(1u, player_->MessageBoxes().size()) << log;
  EXPECT_TRUE(victim.Unchanged());
  EXPECT_TRUE(ReadFile(data + "-aside\\world.pak") == v.oldData);
  EXPECT_EQ(3u, exitCode_) << "the run failed and was put back";
}

// The target's folder swapped for a link to an outside folder the moment the
// engine starts: the engine's file is made and renamed relative to the folder
// the run holds, so nothing is made or changed outside, whatever the swap
// meets. (Windows refuses to rename the held folder; under Wine the rename
// goes through and the run's files follow the folder, which stays inside.)
TEST_F(LinkTest, FolderSwappedAsTheEngineStartsChangesNothingOutside) {
  static const Versions v = MakeVersions(20270105u, 8 << 20);
  Victim victim(Install(), "victim");
  victim.Put("world.pak", v.oldData);
  victim.Put("settings.ini", "the victim's settings");
  Install().WriteInstalled("data\\world.pak", v.oldData);
  Install().WriteShipped("world.patch", v.patch);
  Install().WriteScript(UpdateScript(PatchAction("data\\world.pak", v)));
  const std::string data = Install().InstalledPath("data");

  Launch();
  ASSERT_TRUE(player_->WaitForLog("New Path: '" + data + "\\world.pak.patched'\r\n", 60000));
  const bool swapped = MoveFileW(LongName(data).c_str(), LongName(data + "-aside").c_str()) != 0;
  std::unique_ptr<UnixLink> link;
  if (swapped) link = std::make_unique<UnixLink>(data, victim.Dir());
  player_->RunToEnd();
  const std::string log = player_->Log();
  PressOkAndExpectExit();

  EXPECT_TRUE(victim.Unchanged()) << log;
  if (!swapped) {
    EXPECT_NE(std::string::npos, log.find("Done!")) << log;
  }
  const std::string folder = swapped ? data + "-aside" : data;
  const std::string now = ReadFile(folder + "\\world.pak");
  EXPECT_TRUE(now == v.oldData || now == v.newData) << "the target is neither version";
}

}  // namespace
}  // namespace tarn_e2e
