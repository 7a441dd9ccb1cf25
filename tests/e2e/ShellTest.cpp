// The updater's shell: its window, the game, the registry, the update script
// as a whole and how a run ends.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "E2eFixture.h"

namespace tarn_e2e {
namespace {

using ShellTest = E2eTest;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool WaitForFile(const std::string& path, DWORD timeoutMs) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(20))
    if (FileExists(path)) return true;
  return false;
}

// A game that takes its time to close holds the run at "Closing game": the
// state a player watches while an update is under way.
TEST_F(ShellTest, WindowShowsTitleAndDisabledOkWhileTheGameIsAskedToClose) {
  const std::string marker = Install().Root() + "\\game-closed.txt";
  StandInGame game(StandInExe());
  game.Start(marker, 1500);
  Install().WriteScript("<UpdaterScript/>");

  Player& player = Launch();
  ASSERT_TRUE(WaitForFile(marker, 15000)) << "the game was not asked to close";
  EXPECT_EQ(Player::kTitle, player.Title());
  EXPECT_EQ("#32770", ClassName(player.Window()));
  EXPECT_FALSE(player.HasSystemMenu()) << "a close box would let the player abort the run";
  EXPECT_FALSE(player.OkEnabled());
  EXPECT_TRUE(player.Running());

  player.RunToEnd();
  EXPECT_TRUE(game.WaitForExit(5000)) << "the game did not close";
  EXPECT_EQ("closed", ReadFile(marker));
  EXPECT_EQ(FinishedLog("") + Ended(Message::EndUpToDate), player.Log());
  EXPECT_TRUE(player.MessageBoxes().empty());
  PressOkAndExpectExit();
}

TEST_F(ShellTest, CloseRequestedDuringTheRunTakesEffectWhenTheRunEnds) {
  const std::string marker = Install().Root() + "\\game-closed.txt";
  StandInGame game(StandInExe());
  game.Start(marker, 1500);
  Install().WriteShipped("new.dat", "new");
  Install().WriteScript(
      "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/>"
      "</UpdaterScript>");

  Player& player = Launch();
  ASSERT_TRUE(WaitForFile(marker, 15000));
  player.RequestClose();
  Sleep(300);
  // The game still holds the run: the window must stay.
  EXPECT_TRUE(IsWindow(player.Window()));
  EXPECT_TRUE(player.Running());

  ASSERT_TRUE(player.WaitForExit(15000)) << "the window did not close when the run ended";
  EXPECT_EQ(0u, player.ExitCode());
  EXPECT_EQ("new", ReadFile(Install().InstalledPath("new.dat"))) << "the run was cut short";
}

// A game that does not answer within its grace period must not hold the
// update forever.
TEST_F(ShellTest, GameThatDoesNotCloseDoesNotHoldTheRun) {
  const std::string marker = Install().Root() + "\\game-closed.txt";
  StandInGame game(StandInExe());
  game.Start(marker, 12000);
  Install().WriteShipped("new.dat", "new");
  Install().WriteScript(
      "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/>"
      "</UpdaterScript>");

  const std::string log = Play();
  EXPECT_TRUE(FileExists(marker)) << "the game was not asked to close";
  const std::string head = FinishedLog("").substr(0, FinishedLog("").size() - 7);  // less "Done!"
  const std::string tail =
      CopyLines("new.dat", Install().InstalledPath("new.dat"), true) + "Done!\r\n";
  EXPECT_EQ(head, log.substr(0, head.size())) << log;
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(tail, log.substr(log.size() - tail.size())) << log;
  EXPECT_EQ("new", ReadFile(Install().InstalledPath("new.dat")));
}

// A script that cannot be loaded must not run any part of itself, even what
// was parsed before the fault.
std::string Utf16WithoutByteOrderMark(const std::string& ascii) {
  std::string wide;
  for (const char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// A script the updater cannot use, whether it does not parse or parses into
// something without an UpdaterScript root, fails the run before anything is
// touched.
TEST_F(ShellTest, UnloadableScriptFailsTheRunAndRunsNoneOfIt) {
  const char* const kValidCopy =
      "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/>";
  const std::string actions = "<action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/>";
  struct Case {
    const char* name;
    std::string content;  // empty name for "no file"
    bool isFolder;
  } const cases[] = {
      {"missing", "", false},
      {"empty", "", false},
      {"broken after a valid action", std::string(kValidCopy) + "<action type=", false},
      {"root never closed", kValidCopy, false},
      {"mismatched end tag", std::string(kValidCopy) + "</Updaterscript>", false},
      {"a folder in its place", "", true},
      {"root name in the wrong case", "<updaterscript>" + actions + "</updaterscript>", false},
      {"another root", "<?xml version=\"1.0\"?><!-- old format --><Script>" + actions +
                           "</Script>", false},
      {"UTF-16 without a byte order mark",
       Utf16WithoutByteOrderMark("<UpdaterScript>" + actions + "</UpdaterScript>"), false},
      // TinyXML recurses per level: 15,000 overflowed the main thread's stack.
      {"nested 15,000 deep", "<UpdaterScript>" + actions + Nested(15000) + "</UpdaterScript>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    Install().WriteShipped("new.dat", "new");
    const std::string scriptPath = Install().ShippedPath("UpdaterScript.xml");
    if (c.isFolder)
      MakeDirectories(scriptPath);
    else if (std::string(c.name) != "missing")
      Install().WriteScript(c.content);

    Player& player = Launch();
    HWND box = player.WaitForMessageBox();
    ASSERT_NE(nullptr, box) << "no message box; log:\n" << player.Log();
    EXPECT_FALSE(player.OkEnabled()) << "OK enabled while the error is still shown";
    EXPECT_EQ(player.Window(), GetWindow(box, GW_OWNER)) << "box not owned by the window";
    player.RunToEnd();

    ASSERT_EQ(1u, player.MessageBoxes().size());
    const MessageBoxRecord& shown = player.MessageBoxes()[0];
    EXPECT_EQ("Error Updating", shown.caption);
    EXPECT_NE(std::string::npos, Lower(shown.text).find("script")) << shown.text;
    EXPECT_TRUE(shown.hasIcon);

    const std::string log = player.Log();
    EXPECT_NE(std::string::npos, log.find("Could not load 'UpdaterScript.xml'\r\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("Done!")) << log;
    EXPECT_EQ(std::string::npos, log.find("Source:")) << log;
    EXPECT_FALSE(FileExists(Install().InstalledPath("new.dat")));
    PressOkAndExpectExit(6);
  }
}

// A table nested too deep to parse safely is refused like a missing one, and
// the run goes on without it.
TEST_F(ShellTest, LocTableNestedTooDeepIsNotLoadedAndTheRunGoesOn) {
  Install().WriteShipped("Loc.xml", "<loctab>" + Nested(15000) + "</loctab>");
  Install().WriteScript("<UpdaterScript/>");
  EXPECT_EQ(FinishedLog(""), Play()) << "starts with \"Could not load 'Loc.xml'\"";
}

// Without the registry value the install path is empty, and a copy must not
// fall back to the root of the drive.
TEST_F(ShellTest, MissingInstallPathSkipsCopiesAndWritesNothingAtTheDriveRoot) {
  Installation::RemoveInstallPath();
  const std::string probe = Install().UniqueName("tarn-e2e-probe") + ".dat";
  Install().WriteShipped("new.dat", "new");
  Install().WriteScript("<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"" +
                        probe + "\"/></UpdaterScript>");

  const std::string log = Play();
  const std::string head =
      VersionLine() + "Could not load 'Loc.xml'\r\n" TARN_E2E_NOT_CHECKED "Finding target\r\nInstall Path is ''\r\n" + CheckLines() +
      "Closing game\r\n";
  ASSERT_EQ(head, log.substr(0, head.size())) << log;
  const std::string tail = "Done!\r\n";
  ASSERT_GE(log.size(), head.size() + tail.size());
  EXPECT_EQ(tail, log.substr(log.size() - tail.size()));
  const std::string body = log.substr(head.size(), log.size() - head.size() - tail.size());
  EXPECT_FALSE(body.empty()) << "the skipped copy was not logged";
  EXPECT_EQ(std::string::npos, body.find("Dest:")) << body;
  EXPECT_EQ(std::string::npos, body.find("Copy succeeded")) << body;

  for (const std::string& root : {std::string("C:"), Install().ShippedDir().substr(0, 2),
                                 Install().ElsewhereDir().substr(0, 2)})
    EXPECT_FALSE(FileExists(root + "\\" + probe)) << root;
}

TEST_F(ShellTest, LanguageComesFromMarkerFilesAndTheScript) {
  struct Case {
    std::vector<std::string> markers;
    std::string script;
    std::string languageLines;
  } const cases[] = {
      {{}, "<UpdaterScript/>", ""},
      {{"french.txt", "spanish.txt"},
       "<UpdaterScript/>",
       "Language set to 'french'\r\nLanguage set to 'spanish'\r\n"},
      {{"english.txt"},
       "<UpdaterScript><language id=\"german\"/></UpdaterScript>",
       "Language set to 'english'\r\nLanguage set to 'german'\r\n"},
      {{}, "<UpdaterScript><language id=\"italian\"/></UpdaterScript>",
       "Language set to 'italian'\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + std::to_string(c.markers.size()) + " markers");
    NewInstallation();
    for (const std::string& marker : c.markers) Install().WriteInstalled(marker, "");
    Install().WriteScript(c.script);
    EXPECT_EQ(FinishedLog("", c.languageLines), Play());
  }
}

// An idle updater waiting for OK must not spin. The meter is first shown to
// see a busy process, so that a zero reading means idle, not blind.
TEST_F(ShellTest, IdleAfterTheRunUsesNoProcessorTime) {
  {
    StandInGame spinner(StandInExe());
    spinner.StartSpinning();
    Sleep(200);
    const uint64_t before = ProcessCpuTime100ns(spinner.ProcessId());
    Sleep(1000);
    const uint64_t busy = ProcessCpuTime100ns(spinner.ProcessId()) - before;
    ASSERT_GT(busy, 1000000u) << "the thread-time meter did not see a spinning process";
  }

  // Finished and failed runs end in different states; both must rest.
  for (const bool scriptPresent : {true, false}) {
    SCOPED_TRACE(scriptPresent ? "finished run" : "failed run");
    NewInstallation();
    if (scriptPresent) Install().WriteScript("<UpdaterScript/>");
    Player& player = Launch();
    player.RunToEnd();
    Sleep(300);
    const uint64_t before = player.CpuTime100ns();
    Sleep(1500);
    const uint64_t used = player.CpuTime100ns() - before;
    EXPECT_LT(used, 500000u) << "used " << used / 10000 << " ms of processor time while idle";
    PressOkAndExpectExit(scriptPresent ? 0 : 6);
  }
}

}  // namespace
}  // namespace tarn_e2e
