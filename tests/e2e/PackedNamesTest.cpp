// tarn-pack end to end on names in any language's letters: the real tool,
// started with a wide command line, packs a release whose folders and files
// have names no one code page holds, and the real updater installs the
// package into a game folder whose own name is such a name too.
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "Handle.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {
namespace {

using PackedNamesTest = E2eTest;

// Runs tarn-pack.exe with `arguments` (UTF-8) on a wide command line; returns
// its exit code, and in `output` what it wrote (both streams, through a file
// at `logPath`), its lines ending in LF.
DWORD RunPackWide(const std::vector<std::string>& arguments, const std::string& logPath,
                  std::string& output) {
  std::wstring commandLine = L"\"" + WideName(NativePath(TARN_E2E_PACK)) + L"\"";
  for (const std::string& argument : arguments) commandLine += L" \"" + WideName(argument) + L"\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // Read through the same handle: under Wine the ended child's copy of it
  // may still be open for a moment.
  Handle log(CreateFileW(LongName(logPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log) throw std::runtime_error("could not create " + logPath);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = log.Get();
  startup.hStdError = log.Get();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    throw std::runtime_error("could not start tarn-pack.exe");
  Handle processHandle(process.hProcess), threadHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
    throw std::runtime_error("tarn-pack.exe did not finish");
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  SetFilePointer(log.Get(), 0, nullptr, FILE_BEGIN);
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(log.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    output.append(buffer, got);
  // The tool's streams are in text mode: lines end in CR LF.
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  return exitCode;
}

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& file : files) {
    const std::string path = root + "\\" + file.first;
    MakeDirectories(path.substr(0, path.find_last_of('\\')));
    WriteFile(path, file.second);
  }
}

TEST_F(PackedNamesTest, APackageOfNamesOutsideTheCodePageInstallsAsItIs) {
  NewInstallation("Игра 地图 🎮\\Orlith");
  const Versions exe = MakeVersions(941u, 200 * 1024), map = MakeVersions(942u, 120 * 1024);
  const std::string same = ArchiveLike(943u, 16 * 1024);
  const std::map<std::string, std::string> oldFiles = {
      {"Орлит.exe", exe.oldData},
      {"données\\карта 🎮.pak", map.oldData},
      {"存档\\同じ.bin", same},
      {"старое\\古い 🎮.cfg", "no longer used\r\n"},
      // One name in two Unicode forms (composed, decomposed), the same in
      // both versions: a warning, no action.
      {"caf\u00e9.txt", "composed"},
      {"cafe\u0301.txt", "decomposed"},
  };
  const std::map<std::string, std::string> newFiles = {
      {"Орлит.exe", exe.newData},
      {"données\\карта 🎮.pak", map.newData},
      {"存档\\同じ.bin", same},
      {"新しい\\フォルダー\\Ω 🎮.txt", "new in 1.1\r\n"},
      {"caf\u00e9.txt", "composed"},
      {"cafe\u0301.txt", "decomposed"},
  };
  const std::string oldDir = Install().Root() + "\\Орлит 1.0",
                    newDir = Install().Root() + "\\Орлит 1.1";
  WriteTree(oldDir, oldFiles);
  WriteTree(newDir, newFiles);
  WriteTree(Install().InstallDir(), oldFiles);

  const std::string updater = NativePath(UpdaterExe());
  const std::string loc = updater.substr(0, updater.find_last_of('\\')) + "\\Loc.xml";
  RemoveTree(Install().ShippedDir());
  std::string packOutput;
  ASSERT_EQ(0u, RunPackWide({"--updater", updater, "--loc", loc, oldDir, newDir,
                             Install().ShippedDir()},
                            Install().Root() + "\\pack.log", packOutput))
      << packOutput;
  EXPECT_NE(std::string::npos,
            packOutput.find("Deleted from the installation by the update:\n  старое\\古い 🎮.cfg\n"))
      << packOutput;
  EXPECT_NE(std::string::npos,
            packOutput.find("2 patched, 1 copied (1 new, 0 whole), 3 unchanged, 1 removed."))
      << packOutput;
  EXPECT_NE(std::string::npos,
            packOutput.find("(caf\\u00E9.txt), the same name in two Unicode forms: Windows keeps "
                            "them apart, but no player can tell which is which; all they hold is "
                            "the same in both folders, so the update leaves them as they are\n"))
      << packOutput;

  const std::string log = Play();
  EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("ApplyPatch données\\карта 🎮.pak patches\\données\\карта "
                                        "🎮.pak.bsdiff\r\n"))
      << log;
  for (const auto& file : newFiles)
    EXPECT_TRUE(ReadFile(Install().InstalledPath(file.first)) == file.second) << file.first;
  EXPECT_FALSE(FileExists(Install().InstalledPath("старое\\古い 🎮.cfg")));
}

}  // namespace
}  // namespace tarn_e2e
