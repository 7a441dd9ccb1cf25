// Which folders the updater takes for the game's: no install folder that is
// no game's, and the game's application-data folder a folder of its own,
// apart from the install folder and the system's, or the check stops the run
// before the game is asked to close and before anything changes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/DeleteAction.h"
#include "core/Updater.h"
#include "tests/support/TestRig.h"

namespace {

const char kInstall[] = "C:\\Games\\Orlith";
const char kRoaming[] = "C:\\Users\\player\\AppData\\Roaming";
// The folder that GameAppDataFolder gives for kRoaming, spelled out in full so that the expected
// messages do not depend on that function.
const char kGameData[] = "C:\\Users\\player\\AppData\\Roaming\\Ostrell Works\\orlith";

// A copy into the install folder and a delete in application data.
const char kScript[] =
    "<UpdaterScript><action type=\"copy\" source=\"new.txt\" target=\"new.txt\"/>"
    "<action type=\"delete\" folder=\"appdata\" target=\"settings.ini\"/></UpdaterScript>";

// Copies of what a run left behind. The updater is destroyed when Play returns, while the rig
// stays with the caller for checks on files, boxes and requests.
struct RunSeen {
  UpdateState state = Idle;
  std::string log;
};

// Adds the string table, the source file and the script, then drives the updater to its end.
// Folders, links and machine settings have to be arranged before the call, because the whole run,
// including its check, happens inside it.
RunSeen Play(TestRig& rig) {
  rig.files.Put("Loc.xml", "<loctab/>");
  rig.files.Put("new.txt", "new");
  rig.files.Put("UpdaterScript.xml", kScript);
  Updater updater(rig.environment);
  updater.Load();
  // The bound of 100 steps keeps a run that never ends from hanging the test; such a run comes
  // back in a state that is neither Finished nor Failed, and the caller's check on the state
  // reports it.
  for (int step = 0; step < 100 && !updater.RunIsOver(); ++step) updater.Step();
  return RunSeen{updater.State(), rig.reporter.log};
}

// Stopped in the check, `problem` said, nothing changed, the game left running.
void ExpectStopped(TestRig& rig, const RunSeen& run, const std::string& problem) {
  EXPECT_EQ(run.state, Failed);
  EXPECT_NE(run.log.find("Checking the update\r\n"), std::string::npos);
  EXPECT_NE(run.log.find(problem + "\r\n"), std::string::npos)
      << run.log;
  EXPECT_EQ(rig.machine.closeRequests, 0);
  // Adds one failure for each change found, so the output names the operations instead of just
  // saying that there were some.
  for (const std::string& operation : rig.files.operations) ADD_FAILURE() << "changed: " << operation;
  // An ASSERT, because the lines below read boxes[0]. It leaves this function only; the calling
  // test goes on.
  ASSERT_EQ(rig.reporter.boxes.size(), 1u);
  // The box names the folder in the player's words; the log line says why.
  EXPECT_EQ(rig.reporter.boxes[0].text.rfind("The update cannot be applied:\n", 0), 0u);
  EXPECT_EQ(rig.reporter.boxes[0].text.find(" is not a game's folder"), std::string::npos);
}

TEST(GameFoldersTest, AnInstallFolderThatIsNoGamesIsRefused) {
  // Spelling must not hide a folder: letter case, "/" for "\", a closing separator, the "\\?\"
  // prefix, ".." steps and a trailing dot make no difference, so "C:\Games\..\Windows." counts as
  // C:\Windows. Whole steps are compared, so "C:\Windows Games\Orlith" is accepted. Below the
  // Windows folder everything listed is refused, while Program Files and a user's profile are
  // refused themselves but may hold the game.
  struct Case {
    const char* installPath;
    const char* reason;  // null: taken as the game's
  } const cases[] = {
      {"C:\\", "is the root of a drive"},
      {"C:", "is relative to the current folder of drive C:"},
      {"C:Games\\Orlith", "is relative to the current folder of drive C:"},
      {"\\Games\\Orlith", "is relative to the root of the current drive"},
      {"Games\\Orlith", "is relative to the current folder"},
      {"\\\\.\\C:\\Games\\Orlith", "names a device"},
      {"\\\\server", "names a server without a share"},
      {"\\\\server\\share\\", "is the root of a drive"},
      {"\\\\?\\UNC\\server\\share", "is the root of a drive"},
      {"C:\\windows", "is the Windows folder"},
      {"c:/WINDOWS/", "is the Windows folder"},
      {"\\\\?\\C:\\windows", "is the Windows folder"},
      {"C:\\Games\\..\\Windows.", "is the Windows folder"},
      {"C:\\Windows\\System32\\x", "lies in the Windows folder"},
      {"C:\\Program Files", "is a Program Files folder"},
      {"C:\\program files (x86)\\", "is a Program Files folder"},
      {"C:\\ProgramData", "is the ProgramData folder"},
      {"C:\\users\\player", "is a user's profile folder"},
      {"C:\\Users\\someone", "is a user's profile folder"},
      {"C:\\Users", "is the folder of the users' profiles"},
      {"C:\\Program Files\\Orlith", nullptr},
      {"C:\\Program Files (x86)\\Sandvale\\Orlith", nullptr},
      {"D:\\Games\\Orlith", nullptr},
      {"C:\\Users\\player\\Games\\Orlith", nullptr},
      {"\\\\?\\D:\\Games\\Orlith", nullptr},
      {"\\\\server\\share\\Orlith", nullptr},
      {"C:\\Windows Games\\Orlith", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installPath);
    TestRig rig;
    rig.machine.installPath = c.installPath;
    // The folder is made for refused paths as well, so a refusal comes from what the path names
    // and not from its absence.
    rig.files.AddFolder(c.installPath);
    rig.files.AddFolder(kGameData);
    const RunSeen run = Play(rig);
    // An accepted folder must carry the run through to the end, with the game asked to close
    // exactly once. This shows that the check is not simply refusing everything.
    if (c.reason == nullptr) {
      EXPECT_EQ(run.state, Finished) << run.log;
      EXPECT_EQ(rig.machine.closeRequests, 1);
      continue;
    }
    // The message quotes the path as the machine gave it, even where the decision was made on a
    // tidied form: "c:/WINDOWS/" appears unchanged.
    ExpectStopped(rig, run,
                  std::string("'") + c.installPath + "' is not a game's folder: it " + c.reason);
  }
}

// A chain of links to the Windows folder is caught where it really leads.
TEST(GameFoldersTest, AnInstallFolderReallyAtTheWindowsFolderIsRefused) {
  TestRig rig;
  rig.machine.installPath = "D:\\Games\\Orlith";
  // Two links in a row. Following just the first would end at D:\Moved, a name with nothing
  // against it; the Windows folder shows up only when the second is followed too.
  rig.files.links["D:\\Games\\Orlith"] = "D:\\Moved";
  rig.files.links["D:\\Moved"] = "C:\\windows";
  rig.files.Put("C:\\windows\\system32\\kernel32.dll", "system");
  const RunSeen run = Play(rig);
  // The line break straight after the closing quote makes this the separate line about the real
  // place. The problem line starts with the same words but goes on with ", which is not".
  EXPECT_NE(run.log.find("'D:\\Games\\Orlith' is really at 'C:\\windows'\r\n"), std::string::npos)
      << run.log;
  ExpectStopped(rig, run,
                "'D:\\Games\\Orlith' is really at 'C:\\windows', which is not a game's folder: it "
                "is the Windows folder");
}

TEST(GameFoldersTest, TheGamesApplicationDataFolderMustBeAFolderOfItsOwn) {
  // Two rules are covered. Below the user's folder a link is refused wherever it points, even to a
  // harmless place such as another program's folder. The user's folder itself may be a link, but
  // the place it leads to must not put the game's folder inside the install folder, Windows or
  // Program Files, nor above the install folder.
  struct Case {
    const char* name;
    const char* roaming;  // the user's application-data folder
    std::map<std::string, std::string> links;
    std::string problem;
  } const cases[] = {
      {"publisher's folder linked elsewhere", kRoaming,
       {{std::string(kRoaming) + "\\Ostrell Works", "C:\\victim"}},
       "The game's application-data folder cannot be used: 'C:\\Users\\player\\AppData\\Roaming"
       "\\Ostrell Works' is a link to 'C:\\victim'"},
      {"game's folder linked to the install folder", kRoaming,
       {{kGameData, kInstall}},
       "The game's application-data folder cannot be used: '" + std::string(kGameData) +
           "' is a link to 'C:\\Games\\Orlith'"},
      {"game's folder linked to another program's", kRoaming,
       {{kGameData, std::string(kRoaming) + "\\Other"}},
       "The game's application-data folder cannot be used: '" + std::string(kGameData) +
           "' is a link to 'C:\\Users\\player\\AppData\\Roaming\\Other'"},
      {"user's folder inside the install folder", "C:\\Games\\Orlith\\profile", {},
       "The game's application-data folder 'C:\\Games\\Orlith\\profile\\Ostrell Works\\orlith' "
       "cannot be used: it lies inside the install folder 'C:\\Games\\Orlith'"},
      {"user's folder above the install folder", "C:\\", {},
       "The game's application-data folder 'C:\\Ostrell Works\\orlith' cannot be used: it holds "
       "the install folder 'C:\\Ostrell Works\\orlith\\game'"},
      {"user's folder linked into the Windows folder", kRoaming,
       {{kRoaming, "C:\\windows\\system32\\config"}},
       "The game's application-data folder 'C:\\windows\\system32\\config\\Ostrell Works\\orlith' "
       "cannot be used: it lies inside the Windows folder 'C:\\windows'"},
      {"user's folder in Program Files", "C:\\Program Files", {},
       "The game's application-data folder 'C:\\Program Files\\Ostrell Works\\orlith' cannot be "
       "used: it lies inside a Program Files folder 'C:\\Program Files'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    rig.machine.appData = c.roaming;
    // With "C:\" as the user's folder the game's data would be in C:\Ostrell Works\orlith. The
    // install folder is moved below that, so that the data folder holds it.
    if (std::string(c.roaming) == "C:\\") rig.machine.installPath = "C:\\Ostrell Works\\orlith\\game";
    rig.files.AddFolder(rig.machine.installPath);
    // A file named like the script's delete target is put in the install folder, in the link's
    // target and in the game's data folder. A delete sent to the wrong place would therefore find
    // something to remove, and ExpectStopped would see the operation.
    rig.files.Put(rig.machine.installPath + "\\settings.ini", "the game's");
    rig.files.Put("C:\\victim\\settings.ini", "the system's");
    rig.files.Put(GameAppDataFolder(c.roaming) + "\\settings.ini", "old");
    rig.files.links = c.links;
    const RunSeen run = Play(rig);
    ExpectStopped(rig, run, c.problem);
  }
}

// Folder redirection and roaming profiles are ordinary: the user's folder is
// taken where it really is, and only the game's folder there is changed.
TEST(GameFoldersTest, ARedirectedApplicationDataFolderIsWorkedOnWhereItReallyIs) {
  TestRig rig;
  rig.files.AddFolder(kInstall);
  rig.files.links[kRoaming] = "\\\\server\\profiles\\player";
  rig.files.Put("\\\\server\\profiles\\player\\Ostrell Works\\orlith\\settings.ini", "old");
  // Has the same file name in a neighbouring folder, so a delete that lost the game's own part of
  // the path would hit it.
  rig.files.Put("\\\\server\\profiles\\player\\Other\\settings.ini", "another program's");
  const RunSeen run = Play(rig);
  EXPECT_EQ(run.state, Finished) << run.log;
  EXPECT_NE(run.log.find("'" + std::string(kRoaming) +
                         "' is really at '\\\\server\\profiles\\player'\r\n"),
            std::string::npos)
      << run.log;
  // The delete is logged with the real path on the server, not the one under kRoaming: the folder
  // is resolved once and the action then works on the result.
  EXPECT_NE(run.log.find("Delete File '\\\\server\\profiles\\player\\Ostrell "
                         "Works\\orlith\\settings.ini' succeeded\r\n"),
            std::string::npos)
      << run.log;
  EXPECT_FALSE(rig.files.Has("\\\\server\\profiles\\player\\Ostrell Works\\orlith\\settings.ini"));
  EXPECT_TRUE(rig.files.Has("\\\\server\\profiles\\player\\Other\\settings.ini"));
}

// Without the game's folder in application data its deletes have nothing to
// do, as ever; the install folder's actions go on.
TEST(GameFoldersTest, WithoutTheGamesApplicationDataFolderItsDeletesFail) {
  TestRig rig;
  rig.files.AddFolder(kInstall);
  // The user's folder exists but the game's folder inside it does not, so the problem is just a
  // missing file to delete and not an unusable application-data folder.
  rig.files.AddFolder(kRoaming);
  const RunSeen run = Play(rig);
  EXPECT_EQ(run.state, Finished) << run.log;
  // A failed delete in application data is logged and the run still ends as Finished, unlike the
  // unusable folders above, which stop it in the check.
  EXPECT_NE(run.log.find("Delete File '" + std::string(kGameData) + "\\settings.ini' failed\r\n"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(rig.files.Content(std::string(kInstall) + "\\new.txt"), "new");
}

// The player's setting may name any text: one against a current folder is
// taken for no folder, and its deletes change nothing.
TEST(GameFoldersTest, AnApplicationDataFolderThatIsNoFullPathIsNotUsed) {
  TestRig rig;
  // A drive letter without a separator means the current folder of that drive, so what it names
  // can change from one moment to the next.
  rig.machine.appData = "C:";
  rig.files.AddFolder(kInstall);
  // Simply joining "C:" and the rest of the path would give exactly this file, so its survival at
  // the end shows that the setting was not used.
  rig.files.Put("C:\\Ostrell Works\\orlith\\settings.ini", "old");
  const RunSeen run = Play(rig);
  EXPECT_EQ(run.state, Finished) << run.log;
  // The two lines have to follow each other directly: the setting is reported, the check still
  // passes, and the delete stays among the 2 actions although it will have no folder to work in.
  EXPECT_NE(run.log.find("The application-data folder 'C:' is not a full path and is not used\r\n"
                         "Ready: 2 actions\r\n"),
            std::string::npos)
      << run.log;
  // The same line as for an application-data folder that is empty: from here on, the rejected
  // setting is treated as if there were none.
  EXPECT_NE(run.log.find("The application-data folder could not be found; 'settings.ini' was not "
                         "deleted\r\n"),
            std::string::npos)
      << run.log;
  EXPECT_TRUE(rig.files.Has("C:\\Ostrell Works\\orlith\\settings.ini"));
}

}  // namespace
