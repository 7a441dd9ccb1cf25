// The run's states, from the script's load to its end, on a machine in memory.
#include "core/Updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TestRig.h"

namespace {

class UpdaterTest : public testing::Test {
 protected:
  // Steps as the worker does, until the run is over; false if it never ends.
  bool RunToTheEnd(Updater& updater) {
    for (int step = 0; step < 1000; ++step) {
      if (updater.RunIsOver()) return true;
      updater.Step();
    }
    return false;
  }

  TestRig rig_;
};

std::string ShippedMessageTable() {
  std::ifstream file(TARN_SHIPPED_LOC, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST_F(UpdaterTest, WithoutAdministratorRightsTheWindowClosesAndNothingRuns) {
  rig_.machine.isAdmin = false;
  const std::string install = rig_.machine.installPath;
  rig_.files.Put(install + "\\french.txt", "");
  const std::string table = ShippedMessageTable();
  ASSERT_FALSE(table.empty());
  rig_.files.Put("Loc.xml", table);
  rig_.files.Put("UpdaterScript.xml",
                 "<UpdaterScript><action type=\"copy\" source=\"UpdaterScript.xml\" "
                 "target=\"copied.xml\"/></UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();

  ASSERT_TRUE(RunToTheEnd(updater));

  EXPECT_EQ(updater.State(), Failed);
  EXPECT_EQ(rig_.reporter.closeRequests, 1);
  EXPECT_EQ(rig_.reporter.runOverCalls, 1);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  EXPECT_TRUE(rig_.reporter.boxes[0].wide);
  EXPECT_EQ(rig_.reporter.boxes[0].wideText,
            u"Tarn Updater doit être exécuté en tant qu'administrateur pour mettre à jour Orlith. "
            u"Faites un clic droit dessus et choisissez « Exécuter en tant qu'administrateur ».");
  EXPECT_EQ(rig_.reporter.boxes[0].logBefore,
            "Finding target\r\nInstall Path is '" + install + "'\r\nLanguage set to 'french'\r\n");
  EXPECT_FALSE(rig_.files.Has(install + "\\copied.xml")) << "no action may run";
  EXPECT_EQ(rig_.machine.closeRequests, 0) << "the game is never asked to close";
}

// Without a usable table the box still says what to do, in English.
TEST_F(UpdaterTest, AdministratorMessageIsNeverEmpty) {
  struct Case {
    const char* name;
    const char* table;  // null: no Loc.xml at all
  } const cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"not UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\xff\xfe<\x00L\x00"},
      {"without English", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><loc id=\"NotLaunchedAsAdmin\">"
                          "<trans language=\"german\" text=\"Nur als Administrator.\"/></loc>"},
      {"without the message", "<?xml version=\"1.0\"?><loc id=\"Other\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRig rig;
    rig.machine.isAdmin = false;
    if (c.table) rig.files.Put("Loc.xml", c.table);
    rig.files.Put("UpdaterScript.xml", "<UpdaterScript/>");
    Updater updater(rig.environment);
    updater.Load();
    updater.Step();
    ASSERT_EQ(rig.reporter.boxes.size(), 1u);
    EXPECT_EQ(rig.reporter.boxes[0].wideText,
              u"Tarn Updater must be run as an administrator to update Orlith. Right-click it and "
              u"choose \"Run as administrator\".");
  }
}

TEST_F(UpdaterTest, UnloadableScriptFailsTheRunWithAMessage) {
  const char* const scripts[] = {"<UpdaterScript><action type=\"copy\"", "<Script/>", nullptr};
  for (const char* script : scripts) {
    SCOPED_TRACE(script ? script : "no script");
    TestRig rig;
    rig.files.Put("Loc.xml", "<loctab/>");
    if (script) rig.files.Put("UpdaterScript.xml", script);
    Updater updater(rig.environment);
    updater.Load();
    for (int i = 0; i < 3; ++i) updater.Step();

    EXPECT_EQ(updater.State(), Failed);
    EXPECT_EQ(rig.reporter.runOverCalls, 1);
    EXPECT_EQ(rig.reporter.log, "Could not load 'UpdaterScript.xml'\r\n");
    ASSERT_EQ(rig.reporter.boxes.size(), 1u);
    EXPECT_EQ(rig.reporter.boxes[0].caption, "Error Updating");
    EXPECT_NE(rig.reporter.boxes[0].text.find("UpdaterScript.xml"), std::string::npos);
    EXPECT_EQ(rig.reporter.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(rig.machine.closeRequests, 0);
  }
}

TEST_F(UpdaterTest, EmptyScriptClosesTheGameAndFinishes) {
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("UpdaterScript.xml", "<UpdaterScript/>");
  rig_.machine.gameAnswer = Machine::GameAnswer::NoAnswer;
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));
  const std::string log = rig_.reporter.log;
  for (int i = 0; i < 5; ++i) updater.Step();

  EXPECT_EQ(updater.State(), Finished);
  EXPECT_EQ(rig_.reporter.log, log) << "steps after the end change nothing";
  EXPECT_EQ(log, "Finding target\r\nInstall Path is '" + rig_.machine.installPath +
                     "'\r\nClosing game\r\nThe game did not answer the request to close\r\n"
                     "Done!\r\n");
  EXPECT_EQ(rig_.machine.closeRequests, 1);
  EXPECT_EQ(rig_.reporter.runOverCalls, 1);
  EXPECT_TRUE(rig_.reporter.boxes.empty());
}

// The interpreter's reading of the script: what runs, what is skipped, and
// what a failed run says last.
TEST_F(UpdaterTest, FailedPatchEndsTheRunAndSaysWhereTheLogIs) {
  const std::string install = rig_.machine.installPath;
  rig_.reporter.logFilePath = "C:\\Update\\TarnUpdater.log";
  rig_.files.Put("Loc.xml", "<loctab/>");
  rig_.files.Put("ok.dat", "ok");
  rig_.files.Put(install + "\\game.dat", "modded");
  rig_.files.Put("UpdaterScript.xml",
                 "<UpdaterScript>"
                 "<action target=\"untyped.dat\"/>"
                 "<action type=\"copy\" target=\"no-source.dat\"/>"
                 "<action type=\"copy\" source=\"ok.dat\" target=\"first.dat\"/>"
                 "<action type=\"patch\" target=\"game.dat\" patchFile=\"game.patch\" "
                 "oldCrc=\"0x1\" newCrc=\"0x2\"/>"
                 "<action type=\"copy\" source=\"ok.dat\" target=\"after.dat\"/>"
                 "</UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));

  EXPECT_EQ(updater.State(), Failed);
  EXPECT_TRUE(rig_.files.Has(install + "\\first.dat"));
  EXPECT_FALSE(rig_.files.Has(install + "\\after.dat")) << "nothing runs after a failed patch";
  const std::string& log = rig_.reporter.log;
  EXPECT_NE(log.find("An action has no 'type' attribute and was skipped\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("The copy action has no 'source' attribute and was skipped\r\n\r\n"),
            std::string::npos);
  const std::string last = "\r\nThe log of this run is in 'C:\\Update\\TarnUpdater.log'\r\n";
  ASSERT_GT(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u) << "no warning about copies after a failure";
}

TEST_F(UpdaterTest, FailedCopiesAreListedInOneWarningAtTheEnd) {
  rig_.files.Put("Loc.xml", "<loctab/>");
  std::string actions;
  for (int i = 0; i < 12; ++i)
    actions += "<action type=\"copy\" source=\"missing" + std::to_string(i) +
               ".dat\" target=\"t" + std::to_string(i) + ".dat\"/>";
  rig_.files.Put("UpdaterScript.xml", "<UpdaterScript>" + actions + "</UpdaterScript>");
  Updater updater(rig_.environment);
  updater.Load();
  ASSERT_TRUE(RunToTheEnd(updater));

  EXPECT_EQ(updater.State(), Finished);
  ASSERT_EQ(rig_.reporter.boxes.size(), 1u);
  const RecordingReporter::BoxRecord& box = rig_.reporter.boxes[0];
  EXPECT_EQ(box.caption, "Error Updating");
  EXPECT_EQ(box.icon, BoxIcon::Warning);
  std::string expected = "These files could not be copied:\n";
  for (int i = 0; i < 10; ++i)
    expected += rig_.machine.installPath + "\\t" + std::to_string(i) + ".dat\n";
  expected += "...and 2 more\n\nThe game may not be fully up to date.";
  EXPECT_EQ(box.text, expected);
  EXPECT_EQ(box.logBefore.substr(box.logBefore.size() - 7), "Done!\r\n");
}

}  // namespace
