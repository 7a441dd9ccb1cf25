/*
 * Drives the real updater process through one run per test and rebuilds, line by line, the log
 * that run should show. NewInstallation makes an Installation and a Player bound to the updater
 * copy inside it, and both must exist before Launch, Play or CheckLines is called. Play takes the
 * window's log, compares it with the log file, and strips the closing lines through CutEnding.
 * What is left is meant to equal the text that FinishedLog or StoppedByCheckLog builds. The
 * expected action count comes from the script as last written, so the script has to be in place
 * before those texts are built.
 */
#include "E2eFixture.h"

#include <tinyxml.h>

#include "core/ActionReader.h"
#include "core/Localiser.h"
#include "core/XmlLoad.h"

#include <cstdlib>

namespace tarn_e2e {

std::string E2eTest::UpdaterExe() {
  if (const char* override = std::getenv("TARN_E2E_UPDATER")) return override;
  return TARN_E2E_UPDATER;
}

std::string E2eTest::StandInExe() { return TARN_E2E_STANDIN; }

void E2eTest::SetUp() {
  // The skip returns from SetUp here, so install_ and player_ stay null; TearDown still runs and
  // copes with that.
  if (UpdaterExe().empty()) GTEST_SKIP() << "TarnUpdater.exe is not part of this build";
  NewInstallation();
}

void E2eTest::NewInstallation(const std::string& installLeaf) {
  // Called explicitly because assigning a new object to install_ would construct it before the old
  // one was destroyed. On the first call both pointers are null and nothing happens.
  TearDown();
  install_ = std::make_unique<Installation>(UpdaterExe(), std::string(), installLeaf);
  player_ = std::make_unique<Player>(install_->UpdaterExe());
}

void E2eTest::TearDown() {
  // The process goes before its folder is removed.
  player_.reset();
  install_.reset();
}

Player& E2eTest::Launch() {
  player_->Start(install_->ElsewhereDir());
  player_->WaitForWindow();
  return *player_;
}

std::string E2eTest::LogPathLine(const std::string& logPath) {
  return "The log of this run is in '" + logPath + "'\r\n";
}

std::string E2eTest::Play(DWORD timeoutMs) {
  Launch();
  player_->RunToEnd(timeoutMs);
  // Read while the process waits for OK: the peak covers the whole run.
  peakMemory_ = player_->PeakMemory();
  std::string log = player_->Log();
  EXPECT_TRUE(player_->OkEnabled());
  player_->PressOk();
  EXPECT_TRUE(player_->WaitForExit()) << "the updater did not exit after OK";
  // A process still running has no exit code, so ~0u stands in; it is neither 0 nor 2, and a log
  // ending in "Done!" then fails the check below.
  exitCode_ = player_->Running() ? ~0u : player_->ExitCode();

  const std::string logFile = install_->ShippedPath("TarnUpdater.log");
  if (FileExists(logFile)) {
    EXPECT_TRUE(ReadFile(logFile) == LogFileOf(log)) << "TarnUpdater.log is not the window's log:\n"
                                          << ReadFile(logFile);
  } else {
    ADD_FAILURE() << "no " << logFile;
  }
  const std::string done = "Done!\r\n";
  const std::string where = LogPathLine(logFile);
  const auto endsWith = [&](const std::string& end) {
    return log.size() >= end.size() && log.compare(log.size() - end.size(), end.size(), end) == 0;
  };
  // Has to come before the endsWith checks: the line saying how the run ended stands after both
  // "Done!" and the log path line. The lambda holds log by reference, so it sees the shortened
  // text.
  CutEnding(log);
  if (endsWith(where)) {
    // Only the path line is cut; "Done!" stays in the returned log, since FinishedLog includes it.
    log.resize(log.size() - where.size());
    EXPECT_NE(0u, exitCode_) << "a failed run exits as a success";
  } else if (!endsWith(done)) {
    ADD_FAILURE() << "a run that did not finish does not end by naming its log file:\n" << log;
  } else {
    // Done, with or without copies that did not come about.
    EXPECT_TRUE(exitCode_ == 0 || exitCode_ == 2) << exitCode_;
  }
  return log;
}

void E2eTest::CutEnding(std::string& log) {
  ending_.clear();
  for (const Message message : {Message::EndUpToDate, Message::EndIncomplete,
                                Message::EndNothingChanged, Message::EndPutBack,
                                Message::EndNotPutBack}) {
    const std::string line = Ended(message);
    // The size test comes first because the subtraction is unsigned: a 5-character log against a
    // 20-character line would wrap to a huge position, and compare would throw.
    if (log.size() < line.size() || log.compare(log.size() - line.size(), line.size(), line) != 0)
      continue;
    ending_ = Localiser::English(message);
    log.resize(log.size() - line.size());
    return;
  }
  ADD_FAILURE() << "the run does not end by saying how it ended:\n" << log;
}

void E2eTest::PressOkAndExpectExit(DWORD exitCode) {
  EXPECT_TRUE(player_->OkEnabled());
  player_->PressOk();
  EXPECT_TRUE(player_->WaitForExit()) << "the updater did not exit after OK";
  if (!player_->Running()) {
    exitCode_ = player_->ExitCode();
    if (exitCode != kAnyExitCode) {
      EXPECT_EQ(exitCode, exitCode_);
    }
  }
}

std::string E2eTest::FinishedLog(const std::string& body, const std::string& languageLines,
                                 const std::string& checkWarnings) const {
  return VersionLine() + "Could not load 'Loc.xml'\r\n" TARN_E2E_NOT_CHECKED
         "Finding target\r\n"
         "Install Path is '" +
         install_->InstallDir() + "'\r\n" + languageLines + CheckLines(checkWarnings) + "Closing game\r\n" + body +
         "Done!\r\n";
}

std::string E2eTest::CheckLines(const std::string& warnings) const {
  // Counted by the updater's own reader: which elements are actions is the
  // reader's to say, and its own tests say it.
  TiXmlDocument script;
  ParseXmlBytes(script, install_->Script().data(), install_->Script().size());
  size_t actions = 0;
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ActionKind kind = ReadAction(*element).kind;
    // Elements of these two kinds are left out of the total, so two patches and one Ignored
    // element give "Ready: 2 actions".
    if (kind != ActionKind::Untyped && kind != ActionKind::Ignored) ++actions;
  }
  return "Checking the update\r\n" + warnings + "Ready: " + std::to_string(actions) +
         (actions == 1 ? " action\r\n" : " actions\r\n");
}

std::string E2eTest::StoppedByCheckLog(const std::string& installDir, const std::string& lines) {
  return VersionLine() + "Could not load 'Loc.xml'\r\n" TARN_E2E_NOT_CHECKED "Finding target\r\nInstall Path is '" + installDir +
         "'\r\nChecking the update\r\n" + lines + "\r\n";
}

std::string E2eTest::CheckBox(const std::vector<std::string>& problems) {
  std::string box = "The update cannot be applied:\n";
  for (const std::string& problem : problems) box += problem + "\n";
  return box + "\nNothing has been changed.";
}

std::string E2eTest::CopyLines(const std::string& source, const std::string& dest, bool ok,
                               const std::string& reason) {
  // With ok false and the reason "disk full" the last line reads "Copy failed: disk full"; an
  // empty reason drops the colon as well.
  return "Source: " + source + "\r\nDest: " + dest + "\r\nCopy " +
         (ok ? "succeeded" : "failed") + (reason.empty() ? "" : ": " + reason) + "\r\n\r\n";
}

std::string E2eTest::DeleteLines(const std::string& path, bool ok) {
  return "Delete File '" + path + "' " + (ok ? "succeeded" : "failed") + "\r\n\r\n";
}

}  // namespace tarn_e2e
