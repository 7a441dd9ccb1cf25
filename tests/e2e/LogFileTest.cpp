// TarnUpdater.log: what a player sends when an update went wrong. Every run
// played through the fixture already checks that the file is the window's
// log byte for byte; here, one run after another.
#include <string>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using LogFileTest = E2eTest;

// A successful run, a failed one, then another: each leaves its own log, and
// the one before it is kept as TarnUpdater.previous.log, replacing an older one.
TEST_F(LogFileTest, EachRunKeepsTheLogOfTheRunBefore) {
  const std::string logFile = Install().ShippedPath("TarnUpdater.log");
  const std::string previous = Install().ShippedPath("TarnUpdater.previous.log");
  Install().WriteShipped("readme.txt", "read me");
  Install().WriteScript(
      UpdateScript("<action type=\"copy\" source=\"readme.txt\" target=\"readme.txt\"/>\n"));
  const std::string succeeded = Play() + Ended(Message::EndUpToDate);
  EXPECT_EQ(FinishedLog(CopyLines("readme.txt", Install().InstalledPath("readme.txt"), true)) +
                Ended(Message::EndUpToDate),
            succeeded);
  EXPECT_FALSE(FileExists(previous));

  // A patch of a file that is not there fails the run.
  Install().WriteScript(UpdateScript(
      "<action type=\"patch\" target=\"gone.dat\" patchFile=\"gone.patch\" oldCrc=\"1\" "
      "newCrc=\"2\"/>\n"));
  const std::string failed = Play() + LogPathLine(logFile) + Ended(Message::EndNothingChanged);
  EXPECT_NE(std::string::npos, failed.find("could not be read")) << failed;
  EXPECT_TRUE(ReadFile(previous) == LogFileOf(succeeded));
  EXPECT_TRUE(ReadFile(logFile) == LogFileOf(failed));

  Play();
  EXPECT_TRUE(ReadFile(previous) == LogFileOf(failed)) << "the older previous log was not replaced";
}

// Links planted under the log's name and the previous log's (by anyone who
// may write to the updater's folder) are never written through: what they
// point at stays as it was, and the log is a file of its own. A link is no
// run's log, so it is not kept as the previous one; the next run's previous
// log takes the place of the link standing there.
TEST_F(LogFileTest, LinksAtTheLogsNamesAreNeverFollowed) {
  const std::string logFile = Install().ShippedPath("TarnUpdater.log");
  const std::string previous = Install().ShippedPath("TarnUpdater.previous.log");
  const std::string outside = Install().Root() + "\\outside.txt";
  const std::string outsidePrevious = Install().Root() + "\\outside-previous.txt";
  WriteFile(outside, "not the updater's");
  WriteFile(outsidePrevious, "not the updater's either");
  if (!MakeUnixLink(logFile, outside) || !MakeUnixLink(previous, outsidePrevious))
    GTEST_SKIP() << "Unix links are made under Wine only";
  Install().WriteShipped("readme.txt", "read me");
  Install().WriteScript(
      UpdateScript("<action type=\"copy\" source=\"readme.txt\" target=\"readme.txt\"/>\n"));

  // Play() checks that the log file holds the window's log.
  const std::string first = Play() + Ended(Message::EndUpToDate);
  EXPECT_FALSE(IsUnixLink(logFile));
  EXPECT_TRUE(IsUnixLink(previous)) << "the link was taken for the last run's log";
  EXPECT_EQ("not the updater's", ReadFile(outside));
  EXPECT_EQ("not the updater's either", ReadFile(outsidePrevious));

  Play();
  EXPECT_FALSE(IsUnixLink(previous));
  EXPECT_TRUE(ReadFile(previous) == LogFileOf(first));
  EXPECT_EQ("not the updater's", ReadFile(outside));
  EXPECT_EQ("not the updater's either", ReadFile(outsidePrevious));
  RemoveUnixLink(previous);
}

}  // namespace
}  // namespace tarn_e2e
