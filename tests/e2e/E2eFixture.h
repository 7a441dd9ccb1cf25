#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Installation.h"
#include "core/Localiser.h"
#include "Player.h"
#include "StandIn.h"
#include "tests/support/VersionLine.h"

// What an updater without a publisher key (the tests' own build) logs first,
// after any line about Loc.xml.
#define TARN_E2E_NOT_CHECKED \
  "This updater carries no publisher key: the update is not checked for a signature\r\n"

namespace tarn_e2e {

// TarnUpdater.log holds the window's log in UTF-8 after a byte-order mark,
// which tells Notepad the file's encoding.
#define TARN_E2E_LOG_FILE_MARK "\xEF\xBB\xBF"
inline std::string LogFileOf(const std::string& windowLog) {
  return TARN_E2E_LOG_FILE_MARK + windowLog;
}

// Each test gets a fresh installation (registry value pointing at it) and a
// fresh copy of the updater, started from a folder that is neither.
class E2eTest : public ::testing::Test {
 protected:
  // The updater under test: $TARN_E2E_UPDATER if set, else the one built.
  static std::string UpdaterExe();
  static std::string StandInExe();

  void SetUp() override;
  void TearDown() override;
  // A clean slate for the next case of a table: the previous updater and
  // installation go (registry value restored) before new ones are made. The
  // install folder is `installLeaf` under the test's folder.
  void NewInstallation(const std::string& installLeaf = "Orlith");

  // Starts the updater from the "elsewhere" folder and waits for its window.
  Player& Launch();
  // Plays a whole run like a player: launch, answer boxes, wait for the end,
  // read the log, press OK; expects the window to go with an exit code that
  // matches how the run ended (kept in exitCode_), and
  // TarnUpdater.log beside the updater to hold the window's log byte for
  // byte (in UTF-8, after its byte-order mark). A run ends by saying in
  // plain words how it ended (in English, kept in `ending_`), and a run
  // that failed says before that where the log file is; those last lines
  // are checked here and left out of what is returned, so that tests
  // compare the run's own lines.
  std::string Play(DWORD timeoutMs = 30000);
  // Checks that `log` ends by saying how the run ended, keeps that in
  // `ending_` and cuts it off.
  void CutEnding(std::string& log);
  // The log's last line, in the built-in English: how the run ended.
  static std::string Ended(Message message) { return Localiser::English(message) + "\r\n"; }
  // The line that ends a failed run whose log went to `logPath`.
  static std::string LogPathLine(const std::string& logPath);
  // Presses OK on a run that has ended; expects the process to exit, with
  // `exitCode` unless it is kAnyExitCode (kept in exitCode_ for the test
  // to look at).
  static constexpr DWORD kAnyExitCode = ~0u;
  void PressOkAndExpectExit(DWORD exitCode = 0);

  // The log of a run that got past the start, with `body` between the
  // "Closing game" line and "Done!". No Loc.xml is shipped unless a test
  // writes one, so the log opens with that failure.
  std::string FinishedLog(const std::string& body, const std::string& languageLines = "",
                          const std::string& checkWarnings = "") const;
  // The check's lines of a run that passes it, for the script written last:
  // "Checking the update", "Ready: N actions".
  std::string CheckLines(const std::string& warnings = "") const;
  // The log of a run whose check stopped it, with the check's own lines
  // (warnings and problems, each ending in CR LF); nothing ran.
  static std::string StoppedByCheckLog(const std::string& installDir, const std::string& lines);
  // The box such a run shows.
  static std::string CheckBox(const std::vector<std::string>& problems);
  // A failed copy's line ends with the system's reason, where it has one.
  static std::string CopyLines(const std::string& source, const std::string& dest, bool ok,
                               const std::string& reason = "");
  static std::string DeleteLines(const std::string& path, bool ok);

  Installation& Install() { return *install_; }

  std::unique_ptr<Installation> install_;
  std::unique_ptr<Player> player_;
  // The updater's peak working set in the last Play, in bytes.
  uint64_t peakMemory_ = 0;
  // How the last Play or PressOkAndExpectExit ended, as its exit code.
  DWORD exitCode_ = 0;
  // The last line of the last Play: how the run ended.
  std::string ending_;
};

}  // namespace tarn_e2e
