// The copy and delete actions, and which elements of the script count as
// actions at all.
#include <windows.h>

#include <sstream>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using ActionsTest = E2eTest;

// Bytes a text-mode copy would change, and a NUL a string copy would stop at.
const std::string kBinary("new\0\r\n\x1a\xff\n", 9);

// Splits a log at its CR LF pairs and drops blank lines. For "a\r\n\r\nb" the pieces start at 0, 3
// and 5; the middle one is empty and is left out. Text after the last line end still counts as a
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 2) {
    end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Sources are found beside the updater even though it is started from
// another folder that holds a file of the same name.
TEST_F(ActionsTest, CopyBringsTheShippedFileIntoTheInstallation) {
  Install().WriteShipped("shipped.dat", kBinary);
  Install().WriteShipped("added.dat", "added");
  WriteFile(Install().ElsewhereDir() + "\\shipped.dat", "decoy from the working folder");
  // The old content is longer than the new, so a copy that wrote over it without cutting the file
  // short would leave a tail behind.
  Install().WriteInstalled("sub\\file.dat", "old content that is longer than the new");
  Install().WriteScript(UpdateScript(
      "<action type=\"copy\" source=\"shipped.dat\" target=\"sub\\file.dat\"/>\n"
      "<action type=\"copy\" source=\"added.dat\" target=\"added.dat\"/>\n"));

  EXPECT_EQ(FinishedLog(CopyLines("shipped.dat", Install().InstalledPath("sub\\file.dat"), true) +
                        CopyLines("added.dat", Install().InstalledPath("added.dat"), true)),
            Play());
  // The comparison covers all nine bytes, including those after the NUL, since both sides are
  // std::string values with their own length.
  EXPECT_EQ(kBinary, ReadFile(Install().InstalledPath("sub\\file.dat")));
  EXPECT_EQ("added", ReadFile(Install().InstalledPath("added.dat")));
  // No file under the ".copying" name may stay beside the target once the copy is done.
  EXPECT_FALSE(FileExists(Install().InstalledPath("sub\\file.dat.copying")));
  EXPECT_TRUE(player_->MessageBoxes().empty()) << "a clean run warned";
}

TEST_F(ActionsTest, FailedCopiesAreLoggedAndTheRunGoesOn) {
  Install().WriteShipped("ok.dat", "ok");
  // The failing copy comes first, so the second one shows that the run really continues after a
  // failure.
  Install().WriteScript(UpdateScript(
      "<action type=\"copy\" source=\"missing.dat\" target=\"a.dat\"/>\n"
      "<action type=\"copy\" source=\"ok.dat\" target=\"c.dat\"/>\n"));

  // The check names the copy that will fail; the run still goes on.
  EXPECT_EQ(FinishedLog(CopyLines("missing.dat", Install().InstalledPath("a.dat"), false,
                                  SystemText(ERROR_FILE_NOT_FOUND)) +
                            CopyLines("ok.dat", Install().InstalledPath("c.dat"), true),
                        "",
                        "Warning: The copy source 'missing.dat' could not be read: " +
                            SystemText(ERROR_FILE_NOT_FOUND) + "\r\n"),
            Play());
  EXPECT_FALSE(FileExists(Install().InstalledPath("a.dat")));
  EXPECT_EQ("ok", ReadFile(Install().InstalledPath("c.dat")));

  // The run finishes, but the player is told it is not complete.
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  const MessageBoxRecord& box = player_->MessageBoxes()[0];
  EXPECT_EQ("Error Updating", box.caption);
  // The box names the full path of the target, not the source, because the target is the file the
  // player's installation now lacks.
  EXPECT_EQ("These files could not be copied:\n" + Install().InstalledPath("a.dat") +
                "\n\nThe game may not be fully up to date. Run the update again.",
            box.text);
  EXPECT_TRUE(box.hasIcon);
}

// A release that adds folders: the copy makes them, nested, inside the
// install folder, and says so.
TEST_F(ActionsTest, CopyMakesTheFoldersItsTargetNeeds) {
  Install().WriteShipped("north.map", "map north");
  Install().WriteScript(UpdateScript(
      "<action type=\"copy\" source=\"north.map\" target=\"dlc\\maps\\north.map\"/>\n"));
  const std::string dlc = Install().InstalledPath("dlc"), maps = dlc + "\\maps";
  // The lines are written out here because the folder messages fall between "Dest" and "Copy
  // succeeded". The outer folder must come first: Windows creates a folder only when its parent
  // exists.
  EXPECT_EQ(FinishedLog("Source: north.map\r\nDest: " + maps + "\\north.map\r\nCreated folder '" +
                        dlc + "'\r\nCreated folder '" + maps + "'\r\nCopy succeeded\r\n\r\n"),
            Play());
  EXPECT_EQ("map north", ReadFile(maps + "\\north.map"));
  EXPECT_TRUE(player_->MessageBoxes().empty());
}

// A copy whose shipped file is not what the script says it is (a damaged
// download) is never installed: the check names it, the copy fails alone.
TEST_F(ActionsTest, DamagedShippedFileWithACrcIsNotInstalled) {
  Install().WriteShipped("music.bank", "damaged in the download");
  Install().WriteInstalled("music.bank", "old music");
  // The script's CRC belongs to "new music" while the shipped file holds other bytes, so the file
  // can be read and only its content gives it away.
  Install().WriteScript(UpdateScript("<action type=\"copy\" source=\"music.bank\" "
                                     "target=\"music.bank\" crc=\"" + Hex(Crc("new music")) +
                                     "\"/>\n"));
  const std::string log = Play();
  // The damage is reported twice: the check warns with both CRCs, and the copy itself then fails.
  EXPECT_NE(std::string::npos,
            log.find("Warning: The copy source 'music.bank' has a CRC of " +
                     Hex(Crc("damaged in the download")) + ", was expecting " +
                     Hex(Crc("new music")) + "\r\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Copy failed\r\n")) << log;
  // The old file must survive whole. A copy that compared the CRC only after writing over the
  // target would already have destroyed it.
  EXPECT_EQ("old music", ReadFile(Install().InstalledPath("music.bank")));
  EXPECT_FALSE(FileExists(Install().InstalledPath("music.bank.copying")));
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  EXPECT_NE(std::string::npos, player_->MessageBoxes()[0].text.find("could not be copied"));
}

// A long list names the first files and counts the rest.
TEST_F(ActionsTest, ManyFailedCopiesAreCountedInTheWarning) {
  std::string actions;
  // None of the twelve sources exists, so each copy fails and belongs in the box.
  for (int i = 0; i < 12; ++i)
    actions += "<action type=\"copy\" source=\"missing" + std::to_string(i) +
               ".dat\" target=\"m" + std::to_string(i) + ".dat\"/>\n";
  Install().WriteScript(UpdateScript(actions));
  Play();
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  const std::string& text = player_->MessageBoxes()[0].text;
  // The list holds ten names, m0.dat to m9.dat, and the other 12 - 10 = 2 are only counted.
  // Searching for m9.dat together with the count line shows that nothing stands between them.
  EXPECT_NE(std::string::npos, text.find(Install().InstalledPath("m9.dat") + "\nand 2 more\n"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("m10.dat")) << text;
}

// Each incomplete action gets one line naming what it lacks; the rest run.
TEST_F(ActionsTest, ActionsMissingAnAttributeAreSkippedWithALine) {
  const std::string appData = Installation::AppDataGameDir();
  Install().WriteShipped("ok.dat", "ok");
  // The third action spells the attribute "Source". Attribute names are case-sensitive in XML, so
  // it counts as having no source. The last action is complete and shows that the run goes on past
  // the others.
  Install().WriteScript(UpdateScript(
      "<action type=\"copy\" target=\"no-source.dat\"/>\n"
      "<action type=\"copy\" source=\"ok.dat\"/>\n"
      "<action type=\"copy\" Source=\"ok.dat\" target=\"wrong-case.dat\"/>\n"
      "<action type=\"delete\" folder=\"appdata\"/>\n"
      "<action source=\"ok.dat\" target=\"no-type.dat\"/>\n"
      "<action type=\"copy\" source=\"ok.dat\" target=\"c.dat\"/>\n"));

  const std::string log = Play();
  const std::string done = CopyLines("ok.dat", Install().InstalledPath("c.dat"), true) + "Done!\r\n";
  // The 7 characters cut off are "Done!" and its CR LF. What remains is the text that comes before
  // the first action's lines.
  const std::string head = FinishedLog("").substr(0, FinishedLog("").size() - 7);  // less "Done!"
  ASSERT_EQ(head, log.substr(0, head.size())) << log;
  // Without this check a shorter log would make the unsigned subtractions below wrap round to huge
  // positions.
  ASSERT_GE(log.size(), head.size() + done.size()) << log;
  EXPECT_EQ(done, log.substr(log.size() - done.size())) << log;
  // Whatever lies between the fixed head and the last copy's lines must be the messages about
  // skipped actions. Their wording is left open, apart from the name of the missing attribute.
  const std::vector<std::string> skipped =
      Lines(log.substr(head.size(), log.size() - head.size() - done.size()));
  // In the order of the script, one entry for each incomplete action.
  const char* const lacking[] = {"source", "target", "source", "target", "type"};
  // This must stop the test on a mismatch, because the loop uses the index of a skipped line to
  // read lacking.
  ASSERT_EQ(std::size(lacking), skipped.size()) << log;
  for (size_t i = 0; i < skipped.size(); ++i)
    EXPECT_NE(std::string::npos, skipped[i].find(lacking[i])) << skipped[i];

  // Only three names are looked for, because the other two incomplete actions have no target that
  // could have been created.
  for (const char* name : {"no-source.dat", "wrong-case.dat", "no-type.dat"})
    EXPECT_FALSE(FileExists(Install().InstalledPath(name))) << name;
  EXPECT_EQ("ok", ReadFile(Install().InstalledPath("c.dat")));
}

TEST_F(ActionsTest, DeleteRemovesFilesFromTheGamesApplicationData) {
  const std::string dir = Installation::AppDataGameDir();
  const std::string first = Install().UniqueName("first") + ".cfg";
  const std::string second = Install().UniqueName("second") + ".cfg";
  const std::string missing = Install().UniqueName("missing") + ".cfg";
  WriteFile(dir + "\\" + first, "1");
  WriteFile(dir + "\\" + second, "2");
  Install().WriteShipped("ok.dat", "ok");
  // The third action writes its type and folder in another case and must still run. The second
  // names a file that was never created, and its failed delete must not keep the later actions
  // from running.
  Install().WriteScript(UpdateScript(
      "<action type=\"delete\" folder=\"appdata\" target=\"" + first + "\"/>\n"
      "<action type=\"delete\" folder=\"appdata\" target=\"" + missing + "\"/>\n"
      "<action type=\"DELETE\" folder=\"AppData\" target=\"" + second + "\"/>\n"
      "<action type=\"copy\" source=\"ok.dat\" target=\"c.dat\"/>\n"));

  const std::string log = Play();
  EXPECT_EQ(FinishedLog(DeleteLines(dir + "\\" + first, true) +
                        DeleteLines(dir + "\\" + missing, false) +
                        DeleteLines(dir + "\\" + second, true) +
                        CopyLines("ok.dat", Install().InstalledPath("c.dat"), true)),
            log);
  EXPECT_FALSE(FileExists(dir + "\\" + first));
  EXPECT_FALSE(FileExists(dir + "\\" + second));
  // Clears up if the run left the files behind. When the deletes worked, these calls fail and
  // their result is ignored. The checks above are EXPECTs, so a failed one still lets the test get
  // here.
  DeleteFileA((dir + "\\" + first).c_str());
  DeleteFileA((dir + "\\" + second).c_str());
}

// Past the edit control's default limit of 30,000 characters the real
// program's log still shows every action and the run's end.
TEST_F(ActionsTest, LongRunLogsToItsEnd) {
  const std::string dir = Installation::AppDataGameDir();
  const std::string stem = Install().UniqueName(std::string(150, 'n'));
  std::string actions, expected;
  // The files are never created, so each delete logs a failure. That is enough to fill the log
  // without touching the disk 150 times beforehand.
  for (int i = 0; i < 150; ++i) {
    const std::string name = stem + std::to_string(i) + ".cfg";
    actions += "<action type=\"delete\" folder=\"appdata\" target=\"" + name + "\"/>\n";
    expected += DeleteLines(dir + "\\" + name, false);
  }
  Install().WriteScript(UpdateScript(actions));
  const std::string log = Play();
  // Makes sure the log really passes the limit. With shorter names or fewer actions the comparison
  // below could succeed without testing anything beyond it.
  EXPECT_GT(log.size(), 30000u);
  EXPECT_EQ(FinishedLog(expected), log);
}

// Deletes name their folder: application data or the install folder.
TEST_F(ActionsTest, DeleteOutsideApplicationDataDoesNothing) {
  const std::string dir = Installation::AppDataGameDir();
  const std::string kept = Install().UniqueName("kept") + ".cfg";
  WriteFile(dir + "\\" + kept, "kept");
  // The same name exists in both folders, so a delete that fell back to either one as a default
  // would be noticed.
  Install().WriteInstalled(kept, "kept");
  // "appdata2" shows that the folder value must match as a whole and not just by its beginning.
  Install().WriteScript(UpdateScript(
      "<action type=\"delete\" target=\"" + kept + "\"/>\n"
      "<action type=\"delete\" folder=\"\" target=\"" + kept + "\"/>\n"
      "<action type=\"delete\" folder=\"appdata2\" target=\"" + kept + "\"/>\n"));

  // The log has no line for these actions, unlike a delete that lacks its target, which is
  // reported as skipped.
  EXPECT_EQ(FinishedLog(""), Play());
  EXPECT_TRUE(FileExists(dir + "\\" + kept));
  EXPECT_TRUE(FileExists(Install().InstalledPath(kept)));
  DeleteFileA((dir + "\\" + kept).c_str());
}

// Files the new version no longer has: deleted from the install folder; one
// already gone is no failure; one aimed outside is refused and warned about.
TEST_F(ActionsTest, InstallFolderDeletesRemoveWhatTheNewVersionNoLongerHas) {
  Install().WriteInstalled("data\\old.pak", "old");
  const std::string outside = Install().UniqueName("outside") + ".cfg";
  WriteFile(Install().Root() + "\\" + outside, "keep");
  Install().WriteScript(UpdateScript(
      "<action type=\"delete\" folder=\"install\" target=\"data\\old.pak\"/>\n"
      "<action type=\"delete\" folder=\"install\" target=\"gone.pak\"/>\n"
      "<action type=\"delete\" folder=\"install\" target=\"..\\" + outside + "\"/>\n"));
  // The check and the action itself give the same reason, so the text is built once and expected
  // in both places.
  const std::string refusal = "'..\\" + outside + "' was refused: it climbs out of its folder with '..'";
  // The three results differ: a successful delete, a file already gone, and a refusal. Only the
  // refusal also brings a warning from the check.
  EXPECT_EQ(FinishedLog("DeleteFile '" + Install().InstalledPath("data\\old.pak") +
                            "' succeeded\r\n\r\n'" + Install().InstalledPath("gone.pak") +
                            "' was already gone\r\n\r\nThe target " + refusal + "\r\n\r\n",
                        "", "Warning: The delete target " + refusal + "\r\n"),
            Play());
  EXPECT_FALSE(FileExists(Install().InstalledPath("data\\old.pak")));
  // The file still holds its content, so the climbing path was not followed.
  EXPECT_EQ("keep", ReadFile(Install().Root() + "\\" + outside));
  ASSERT_EQ(1u, player_->MessageBoxes().size());
  // The box shows the refused target as the script wrote it, while a failed copy is shown with its
  // full installed path. gone.pak is not listed, since a file that is already absent leaves
  // nothing to do.
  EXPECT_EQ("These files could not be deleted:\n..\\" + outside +
                "\n\nThe game may not be fully up to date. Run the update again.",
            player_->MessageBoxes()[0].text);
}

// Element names are exact, type values are not; only direct children of the
// root are actions, and an unknown type is passed over in silence.
TEST_F(ActionsTest, OnlyDirectActionChildrenOfTheRootRun) {
  Install().WriteShipped("ok.dat", "ok");
  // Each action that must not run has a target of its own, so a file that appears by mistake tells
  // which rule was broken. The action nested in the "CoPy" one must stay idle although its parent
  // runs.
  Install().WriteScript(UpdateScript(
      "<!-- comments and text between actions are not actions -->\n"
      "some text\n"
      "<Action type=\"copy\" source=\"ok.dat\" target=\"capital-element.dat\"/>\n"
      "<action type=\"move\" source=\"ok.dat\" target=\"unknown-type.dat\"/>\n"
      "<action type=\"\" source=\"ok.dat\" target=\"empty-type.dat\"/>\n"
      "<group><action type=\"copy\" source=\"ok.dat\" target=\"in-group.dat\"/></group>\n"
      "<action type=\"CoPy\" source=\"ok.dat\" target=\"mixed-case.dat\">\n"
      "  <action type=\"copy\" source=\"ok.dat\" target=\"in-action.dat\"/>\n"
      "</action>\n"));

  // The log must hold the one copy and nothing else. An unknown type such as "move" leaves no
  // line, whereas an action without any type attribute gets one.
  EXPECT_EQ(FinishedLog(CopyLines("ok.dat", Install().InstalledPath("mixed-case.dat"), true)),
            Play());
  for (const char* name :
       {"capital-element.dat", "unknown-type.dat", "empty-type.dat", "in-group.dat",
        "in-action.dat"})
    EXPECT_FALSE(FileExists(Install().InstalledPath(name))) << name;
}

}  // namespace
}  // namespace tarn_e2e
