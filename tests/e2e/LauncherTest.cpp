// The updater as a game's launcher runs it: quietly, followed through a
// pipe, after waiting for the launcher itself to end.
#include <windows.h>

#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"

namespace tarn_e2e {
namespace {

using LauncherTest = E2eTest;

// Waits for the quiet updater to end, and fails if it ever shows a window
// or a box meanwhile.
void ExpectNothingShownUntilExit(Player& player) {
  const DWORD start = GetTickCount();
  while (player.Running() && GetTickCount() - start < 30000) {
    EXPECT_EQ(nullptr, Player::FindProgressWindow(player.ProcessId())) << "a quiet run showed its window";
    EXPECT_EQ(nullptr, player.FindMessageBox()) << "a quiet run showed a box";
    if (player.FindMessageBox() != nullptr) Player::DismissMessageBox(player.FindMessageBox());
    Sleep(20);
  }
  ASSERT_TRUE(player.WaitForExit(1000)) << "the quiet run never ended";
}

// Success, a failure put back and a refusal, each with no window, no box,
// its log file and its own exit code.
TEST_F(LauncherTest, AQuietRunShowsNothingAndEndsWithItsCode) {
  static const Versions v = MakeVersions(20270105u, 64 * 1024);
  const std::string copy = "<action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/>";
  const auto patch = [](uint32_t newCrc) {
    return "<action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" oldCrc=\"" +
           Hex(v.oldCrc) + "\" newCrc=\"" + Hex(newCrc) + "\"/>";
  };
  struct Case {
    const char* name;
    std::string actions;
    DWORD exitCode;
    const char* copied;  // what new.dat holds afterwards
    bool patched;
  } const cases[] = {
      {"applied", copy + patch(v.newCrc), 0, "new", true},
      // The result is not the version promised: found once the copy is made.
      {"failed and put back", copy + patch(v.newCrc ^ 1), 3, "old", false},
      {"refused by the check", copy + patch(v.newCrc) +
           "<action type=\"patch\" target=\"b.dat\" patchFile=\"missing.patch\" oldCrc=\"0x1\" "
           "newCrc=\"0x2\"/>",
       1, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewInstallation();
    Install().WriteInstalled("new.dat", "old");
    Install().WriteInstalled("a.dat", v.oldData);
    Install().WriteShipped("new.dat", "new");
    Install().WriteShipped("a.patch", v.patch);
    Install().WriteScript(UpdateScript(c.actions));
    player_->Start(Install().ElsewhereDir(), "/quiet");
    ExpectNothingShownUntilExit(*player_);
    EXPECT_EQ(c.exitCode, player_->ExitCode());
    EXPECT_EQ(c.copied, ReadFile(Install().InstalledPath("new.dat")));
    EXPECT_TRUE(ReadFile(Install().InstalledPath("a.dat")) == (c.patched ? v.newData : v.oldData));
    const std::string log = ReadFile(Install().ShippedPath("TarnUpdater.log"));
    EXPECT_NE(std::string::npos, log.find("Finding target\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find(c.exitCode == 0 ? "Done!\r\n" : "The log of this run is in"))
        << log;
  }
}

TEST_F(LauncherTest, AnUnknownSwitchIsRefusedAndChangesNothing) {
  Install().WriteInstalled("new.dat", "old");
  Install().WriteShipped("new.dat", "new");
  Install().WriteScript(
      "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/></UpdaterScript>");
  player_->Start(Install().ElsewhereDir(), "/quiet /repair");
  ExpectNothingShownUntilExit(*player_);
  EXPECT_EQ(1u, player_->ExitCode());

  player_->Start(Install().ElsewhereDir(), "/progress C:\\windows\\win.ini");
  HWND box = player_->WaitForMessageBox();
  ASSERT_NE(nullptr, box);
  const MessageBoxRecord shown = Player::ReadMessageBox(box);
  EXPECT_NE(std::string::npos, shown.text.find("/wait PID")) << shown.text;
  Player::DismissMessageBox(box);
  ASSERT_TRUE(player_->WaitForExit());
  EXPECT_EQ(1u, player_->ExitCode());
  EXPECT_EQ("old", ReadFile(Install().InstalledPath("new.dat")));
  EXPECT_FALSE(FileExists(Install().ShippedPath("TarnUpdater.log")));
}

// The impersonation level the server of `pipe` gets from its client; -1
// when it cannot tell.
int ClientLevel(HANDLE pipe) {
  if (!ImpersonateNamedPipeClient(pipe)) return -1;
  int level = -1;
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    SECURITY_IMPERSONATION_LEVEL got = SecurityAnonymous;
    DWORD size = 0;
    if (GetTokenInformation(token, TokenImpersonationLevel, &got, sizeof got, &size))
      level = got;
    CloseHandle(token);
  }
  RevertToSelf();
  return level;
}

// What a client that asks for identification only gets on this machine.
// Wine gives the server full impersonation whatever its client asked.
int IdentificationClientLevel() {
  const std::string name = "\\\\.\\pipe\\tarn-e2e-sqos-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 16, 16, 0,
                                   nullptr);
  HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  DWORD written = 0;
  ::WriteFile(client, "x", 1, &written, nullptr);
  char byte;
  ::ReadFile(server, &byte, 1, &written, nullptr);
  const int level = ClientLevel(server);
  CloseHandle(client);
  CloseHandle(server);
  return level;
}

// The pipe's server may learn who its client is, never act as it: the
// elevated updater lends no launcher its rights.
void ExpectIdentificationOnly(HANDLE pipe) {
  const int level = ClientLevel(pipe);
  if (level < 0) return;  // nothing to lend at all
  if (IdentificationClientLevel() > SecurityIdentification) {
    // Wine: the flag is not honoured by the system, so the updater cannot be
    // told apart from a client that did not ask.
    return;
  }
  EXPECT_LE(level, SecurityIdentification) << "the launcher could act as the updater";
}

// The launcher makes the pipe, starts the updater and reads one JSON object
// a line: stages, the bar, the status line, and the end with its code.
TEST_F(LauncherTest, AProgressPipeTellsTheRunAndItsEnd) {
  Install().WriteShipped("new.dat", "new");
  Install().WriteScript(
      "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/></UpdaterScript>");
  const std::string name = "\\\\.\\pipe\\tarn-e2e-" + std::to_string(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  player_->Start(Install().ElsewhereDir(), "/quiet /progress " + name);
  const BOOL connected = ConnectNamedPipe(pipe, nullptr);
  ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED);
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (text.empty()) ExpectIdentificationOnly(pipe);
    text.append(buffer, got);
  }
  CloseHandle(pipe);
  ASSERT_TRUE(player_->WaitForExit());
  EXPECT_EQ(0u, player_->ExitCode());
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  ASSERT_GE(lines.size(), 4u) << text;
  const auto has = [&](const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  };
  EXPECT_TRUE(has("{\"type\":\"stage\",\"stage\":\"checking\"}")) << text;
  EXPECT_TRUE(has("{\"type\":\"status\",\"text\":\"Checking the update\","
                  "\"english\":\"Checking the update\"}"))
      << text;
  EXPECT_TRUE(has("{\"type\":\"progress\",\"position\":10000,\"range\":10000}")) << text;
  EXPECT_TRUE(has("{\"type\":\"stage\",\"stage\":\"finished\"}")) << text;
  EXPECT_EQ("{\"type\":\"end\",\"exitCode\":0}", lines.back()) << text;
  EXPECT_EQ("new", ReadFile(Install().InstalledPath("new.dat")));
}

// A pipe that is not there, or that the launcher closes after its first
// line, leaves the run to go on to its end.
TEST_F(LauncherTest, APipeThatIsGoneNeverStopsTheRun) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "closed after the first line" : "never made");
    NewInstallation();
    Install().WriteShipped("new.dat", "new");
    Install().WriteScript(
        "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/></UpdaterScript>");
    const std::string name = "\\\\.\\pipe\\tarn-e2e-gone-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = made ? CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                          1, 16, 16, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    player_->Start(Install().ElsewhereDir(), "/quiet /progress " + name);
    if (made) {
      ConnectNamedPipe(pipe, nullptr);
      char first[8];
      DWORD got = 0;
      EXPECT_TRUE(::ReadFile(pipe, first, sizeof first, &got, nullptr));
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
    ASSERT_TRUE(player_->WaitForExit(20000));
    EXPECT_EQ(0u, player_->ExitCode());
    EXPECT_EQ("new", ReadFile(Install().InstalledPath("new.dat")));
    const std::string log = ReadFile(Install().ShippedPath("TarnUpdater.log"));
    EXPECT_NE(std::string::npos, log.find(made ? "The progress pipe was closed or stopped reading"
                                               : "could not be opened"))
        << log;
  }
}

// A process that was started suspended ends when the test says.
struct WaitedProcess {
  PROCESS_INFORMATION pi = {};
  explicit WaitedProcess(const std::string& exe) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string line = "\"" + exe + "\"";
    if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &si, &pi))
      pi = {};
  }
  ~WaitedProcess() {
    if (pi.hProcess == nullptr) return;
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

// The run begins once the launcher has ended; one that never ends is
// waited for 60 s, then the run is refused with nothing changed.
TEST_F(LauncherTest, WaitsForTheLauncherToEnd) {
  Install().WriteInstalled("new.dat", "old");
  Install().WriteShipped("new.dat", "new");
  Install().WriteScript(
      "<UpdaterScript><action type=\"copy\" source=\"new.dat\" target=\"new.dat\"/></UpdaterScript>");
  {
    WaitedProcess launcher(StandInExe());
    ASSERT_NE(nullptr, launcher.pi.hProcess);
    player_->Start(Install().ElsewhereDir(), "/quiet /wait " + std::to_string(launcher.pi.dwProcessId));
    Sleep(1500);
    EXPECT_TRUE(player_->Running());
    EXPECT_EQ("old", ReadFile(Install().InstalledPath("new.dat"))) << "the run did not wait";
    TerminateProcess(launcher.pi.hProcess, 0);
    ASSERT_TRUE(player_->WaitForExit(20000));
    EXPECT_EQ(0u, player_->ExitCode());
    EXPECT_EQ("new", ReadFile(Install().InstalledPath("new.dat")));
  }
  Install().WriteInstalled("new.dat", "old");
  WaitedProcess launcher(StandInExe());
  ASSERT_NE(nullptr, launcher.pi.hProcess);
  const DWORD start = GetTickCount();
  player_->Start(Install().ElsewhereDir(), "/quiet /wait " + std::to_string(launcher.pi.dwProcessId));
  ASSERT_TRUE(player_->WaitForExit(80000));
  EXPECT_GE(GetTickCount() - start, 59000u);
  EXPECT_EQ(1u, player_->ExitCode());
  EXPECT_EQ("old", ReadFile(Install().InstalledPath("new.dat")));
  const std::string log = ReadFile(Install().ShippedPath("TarnUpdater.log"));
  // The version line comes first, even before the wait.
  EXPECT_EQ(0u, log.find(LogFileOf(VersionLine() + "Waiting for process "))) << log;
  EXPECT_NE(std::string::npos, log.find("did not end within 60 seconds: the update was not started"))
      << log;
}

}  // namespace
}  // namespace tarn_e2e
