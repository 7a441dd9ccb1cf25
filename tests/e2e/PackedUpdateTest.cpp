// tarn-pack end to end: the real tool packs an old and a new game folder, then
// the real updater runs the packed folder on the old installation as a player
// would start it.
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "GameData.h"
#include "Handle.h"

namespace tarn_e2e {
namespace {

using PackedUpdateTest = E2eTest;

std::string PackExe() { return NativePath(TARN_E2E_PACK); }

// Runs tarn-pack.exe; returns its exit code, and in `output` what it wrote
// (both streams, through a file in `logPath`).
DWORD RunPack(const std::vector<std::string>& arguments, const std::string& logPath,
              std::string& output) {
  std::string commandLine = "\"" + PackExe() + "\"";
  for (const std::string& argument : arguments) commandLine += " \"" + argument + "\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // Read through the same handle: under Wine the ended child's copy of it
  // may still be open for a moment.
  Handle log(CreateFileA(logPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log) throw std::runtime_error("could not create " + logPath);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = log.Get();
  startup.hStdError = log.Get();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    throw std::runtime_error("could not start " + PackExe());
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
  return exitCode;
}

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& file : files) {
    const std::string path = root + "\\" + file.first;
    MakeDirectories(path.substr(0, path.find_last_of('\\')));
    WriteFile(path, file.second);
  }
}

TEST_F(PackedUpdateTest, PackedUpdateTurnsTheOldInstallationIntoTheNewFolder) {
  const Versions exe = MakeVersions(901u, 300 * 1024), pak = MakeVersions(902u, 200 * 1024);
  const std::string same = ArchiveLike(903u, 20 * 1024);
  const std::map<std::string, std::string> oldFiles = {
      {"Orlith.exe", exe.oldData},
      {"data\\world.pak", pak.oldData},
      {"data\\same.bin", same},
      {"readme.txt", "Orlith 1.0\r\n"},
      {"old.cfg", "no longer used\r\n"},
  };
  const std::map<std::string, std::string> newFiles = {
      {"Orlith.exe", exe.newData},
      {"data\\world.pak", pak.newData},
      {"data\\same.bin", same},
      // A small edit of a small file: shipped whole, the patch would be larger.
      {"readme.txt", "Orlith 1.1\r\n"},
      {"data\\north_passes.map", "map north_passes\r\n"},
  };
  const std::string oldDir = Install().Root() + "\\old", newDir = Install().Root() + "\\new";
  WriteTree(oldDir, oldFiles);
  WriteTree(newDir, newFiles);
  WriteTree(Install().InstallDir(), oldFiles);

  // The packed folder takes the place of the shipped one, with the updater
  // the build made and its Loc.xml.
  const std::string updater = NativePath(UpdaterExe());
  const std::string loc = updater.substr(0, updater.find_last_of('\\')) + "\\Loc.xml";
  RemoveTree(Install().ShippedDir());
  const std::string packLog = Install().Root() + "\\pack.log";
  std::string packOutput;
  ASSERT_EQ(0u, RunPack({"--updater", updater, "--loc", loc, "--delete-appdata",
                         "shadercache.bin", oldDir, newDir, Install().ShippedDir()},
                        packLog, packOutput))
      << packOutput;
  // The tool's streams are in text mode: lines end in CR LF.
  packOutput.erase(std::remove(packOutput.begin(), packOutput.end(), '\r'), packOutput.end());
  EXPECT_NE(std::string::npos,
            packOutput.find("Deleted from the installation by the update:\n  old.cfg\n"))
      << packOutput;
  EXPECT_NE(std::string::npos,
            packOutput.find("2 patched, 2 copied (1 new, 1 whole), 1 unchanged, 1 removed."))
      << packOutput;

  const std::string cache = Installation::AppDataGameDir() + "\\shadercache.bin";
  WriteFile(cache, "stale");
  const std::string log = Play();
  EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_FALSE(FileExists(cache));
  DeleteFileA(cache.c_str());

  // File by file, the installation is the new folder; the removed file is gone.
  for (const auto& file : newFiles)
    EXPECT_TRUE(ReadFile(Install().InstalledPath(file.first)) == file.second) << file.first;
  EXPECT_FALSE(FileExists(Install().InstalledPath("old.cfg")));
  EXPECT_FALSE(FileExists(Install().InstalledPath("Orlith.exe.patched")));
}

// One package from three old releases: each release installed in turn is
// brought to the new one by the real updater, each by the patch from its own
// version of a file (two releases sharing one), a file one release lacks
// brought whole, a file gone from the new release deleted.
TEST_F(PackedUpdateTest, OnePackageBringsEachOfThreeReleasesUp) {
  // Orlith.exe: 1.0 and 1.1 differ, 1.2 has 1.1's; the new one differs from all.
  const std::string exe10 = ArchiveLike(921u, 300 * 1024), exe11 = Revised(exe10, 922u),
                    exe13 = Revised(exe11, 923u);
  const std::string pak10 = ArchiveLike(924u, 200 * 1024), pak13 = Revised(pak10, 925u);
  const std::vector<std::map<std::string, std::string>> releases = {
      {{"Orlith.exe", exe10}, {"data\\world.pak", pak10}, {"old.cfg", "1.0\r\n"}},
      {{"Orlith.exe", exe11}, {"data\\world.pak", pak10}, {"data\\dlc.map", "dlc 1.1\r\n"}},
      {{"Orlith.exe", exe11}, {"data\\world.pak", pak10}, {"data\\dlc.map", "dlc 1.1\r\n"},
       {"old.cfg", "1.2\r\n"}},
  };
  const std::map<std::string, std::string> newFiles = {
      {"Orlith.exe", exe13}, {"data\\world.pak", pak13}, {"data\\dlc.map", "dlc 1.3\r\n"}};
  std::vector<std::string> oldDirs;
  for (size_t release = 0; release < releases.size(); ++release) {
    oldDirs.push_back(Install().Root() + "\\1." + std::to_string(release));
    WriteTree(oldDirs.back(), releases[release]);
  }
  const std::string newDir = Install().Root() + "\\1.3";
  WriteTree(newDir, newFiles);

  const std::string updater = NativePath(UpdaterExe());
  const std::string loc = updater.substr(0, updater.find_last_of('\\')) + "\\Loc.xml";
  RemoveTree(Install().ShippedDir());
  std::vector<std::string> arguments = {"--updater", updater, "--loc", loc, "--release", "1.3",
                                        "--order", "13"};
  arguments.insert(arguments.end(), oldDirs.begin(), oldDirs.end());
  arguments.insert(arguments.end(), {newDir, Install().ShippedDir()});
  std::string packOutput;
  ASSERT_EQ(0u, RunPack(arguments, Install().Root() + "\\pack.log", packOutput)) << packOutput;
  EXPECT_TRUE(FileExists(Install().ShippedPath("patches\\Orlith.exe.1.bsdiff")));
  EXPECT_TRUE(FileExists(Install().ShippedPath("patches\\Orlith.exe.2.bsdiff")));
  EXPECT_TRUE(FileExists(Install().ShippedPath("files\\data\\dlc.map")));

  for (size_t release = 0; release < releases.size(); ++release) {
    SCOPED_TRACE("release 1." + std::to_string(release));
    RemoveTree(Install().InstallDir());
    WriteTree(Install().InstallDir(), releases[release]);
    const std::string log = Play();
    EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
    EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
    for (const auto& file : newFiles)
      EXPECT_TRUE(ReadFile(Install().InstalledPath(file.first)) == file.second) << file.first;
    EXPECT_FALSE(FileExists(Install().InstalledPath("old.cfg")));
    EXPECT_FALSE(FileExists(Install().InstalledPath("Orlith.exe.patched")));
  }
}

// Packed with whole files above a size: an installation whose large file was
// modded (neither version) is repaired with the whole new file, and the small
// one is still patched.
TEST_F(PackedUpdateTest, PackedWholeFilesRepairAModifiedInstalledFile) {
  const Versions exe = MakeVersions(911u, 300 * 1024), pak = MakeVersions(912u, 100 * 1024);
  const std::string oldDir = Install().Root() + "\\old", newDir = Install().Root() + "\\new";
  WriteTree(oldDir, {{"Orlith.exe", exe.oldData}, {"data\\world.pak", pak.oldData}});
  WriteTree(newDir, {{"Orlith.exe", exe.newData}, {"data\\world.pak", pak.newData}});
  WriteTree(Install().InstallDir(),
            {{"Orlith.exe", "an Orlith.exe a mod rewrote"}, {"data\\world.pak", pak.oldData}});

  const std::string updater = NativePath(UpdaterExe());
  const std::string loc = updater.substr(0, updater.find_last_of('\\')) + "\\Loc.xml";
  RemoveTree(Install().ShippedDir());
  std::string packOutput;
  ASSERT_EQ(0u, RunPack({"--updater", updater, "--loc", loc, "--full-files-above", "200K", oldDir,
                         newDir, Install().ShippedDir()},
                        Install().Root() + "\\pack.log", packOutput))
      << packOutput;
  EXPECT_NE(std::string::npos,
            packOutput.find("Also shipped whole, for installed files that cannot be patched: 1 of "
                            "the patched files, " +
                            std::to_string(exe.newData.size()) + " bytes"))
      << packOutput;
  EXPECT_FALSE(FileExists(Install().ShippedPath("files\\data\\world.pak")));

  const std::string log = Play();
  EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
  EXPECT_NE(std::string::npos,
            log.find("Unexpected content, using the whole file 'files\\Orlith.exe'\r\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
  EXPECT_TRUE(ReadFile(Install().InstalledPath("Orlith.exe")) == exe.newData);
  EXPECT_TRUE(ReadFile(Install().InstalledPath("data\\world.pak")) == pak.newData);
}

}  // namespace
}  // namespace tarn_e2e

namespace tarn_e2e {
namespace {

// A file of `size` bytes that starts with `head` and is empty (sparse) after it.
void WriteSparse(const std::string& path, const std::string& head, uint64_t size) {
  WriteFile(path, head);
  Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!file || !SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
    throw std::runtime_error("could not extend " + path);
}

std::string Head(const std::string& path, DWORD count) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string head(count, '\0');
  DWORD got = 0;
  if (!file || !::ReadFile(file.Get(), &head[0], count, &got, nullptr)) return std::string();
  head.resize(got);
  return head;
}

uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A changed file past 2 GiB, more than the 32-bit tarn-pack could hold: it
// reads both versions in pieces and ships a patch, which the updater applies.
TEST_F(PackedUpdateTest, FileOfMoreThan2GiBIsPatchedInPiecesAndInstalled) {
  const uint64_t kHuge = (uint64_t(1) << 31) + 5;
  const std::string oldDir = Install().Root() + "\\old", newDir = Install().Root() + "\\new";
  MakeDirectories(oldDir);
  MakeDirectories(newDir);
  WriteSparse(oldDir + "\\huge.pak", "1.0", kHuge);
  WriteSparse(newDir + "\\huge.pak", "1.1", kHuge);
  WriteSparse(Install().InstalledPath("huge.pak"), "1.0", kHuge);

  const std::string updater = NativePath(UpdaterExe());
  const std::string loc = updater.substr(0, updater.find_last_of('\\')) + "\\Loc.xml";
  RemoveTree(Install().ShippedDir());
  std::string packOutput;
  ASSERT_EQ(0u, RunPack({"--updater", updater, "--loc", loc, oldDir, newDir, Install().ShippedDir()},
                        Install().Root() + "\\pack.log", packOutput))
      << packOutput;
  packOutput.erase(std::remove(packOutput.begin(), packOutput.end(), '\r'), packOutput.end());
  // The 32-bit tarn-pack.exe reads both files in pieces: a patch, not the
  // whole file.
  EXPECT_NE(std::string::npos, packOutput.find("1 patched, 0 copied")) << packOutput;
  EXPECT_EQ(std::string::npos, packOutput.find("Shipped whole")) << packOutput;

  const std::string log = Play(5 * 60 * 1000);
  EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
  EXPECT_NE(std::string::npos, log.find("ApplyPatch huge.pak patches\\huge.pak.bsdiff")) << log;
  EXPECT_EQ(kHuge, SizeOf(Install().InstalledPath("huge.pak")));
  EXPECT_EQ("1.1", Head(Install().InstalledPath("huge.pak"), 3));
  EXPECT_FALSE(FileExists(Install().InstalledPath("huge.pak.patched")));
  EXPECT_FALSE(FileExists(Install().InstalledPath("huge.pak.partial")));
}

// The publisher's whole flow with the real tools: a key made once, the update
// packed and signed, the stamped updater run by the player; the same package
// with one byte of its script changed stops before the game is asked to close.
TEST_F(PackedUpdateTest, PackedAndSignedUpdateRunsOnlyAsSigned) {
  const Versions pak = MakeVersions(911u, 200 * 1024);
  const std::map<std::string, std::string> oldFiles = {{"data\\world.pak", pak.oldData}};
  const std::map<std::string, std::string> newFiles = {{"data\\world.pak", pak.newData},
                                                       {"maps\\north.map", "map north\r\n"}};
  const std::string oldDir = Install().Root() + "\\old", newDir = Install().Root() + "\\new";
  WriteTree(oldDir, oldFiles);
  WriteTree(newDir, newFiles);
  const std::string updater = NativePath(UpdaterExe());
  const std::string loc = updater.substr(0, updater.find_last_of('\\')) + "\\Loc.xml";
  const std::string key = Install().Root() + "\\publisher.key";
  std::string packOutput;
  ASSERT_EQ(0u, RunPack({"--new-key", key}, Install().Root() + "\\key.log", packOutput))
      << packOutput;
  const std::string packed = Install().Root() + "\\packed";
  ASSERT_EQ(0u, RunPack({"--updater", updater, "--loc", loc, "--sign", key, oldDir, newDir, packed},
                        Install().Root() + "\\pack.log", packOutput))
      << packOutput;

  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "script changed" : "as packed");
    WriteTree(Install().InstallDir(), oldFiles);
    DeleteFileA(Install().InstalledPath("maps\\north.map").c_str());
    RemoveTree(Install().ShippedDir());
    CopyTree(packed, Install().ShippedDir());
    if (changed) {
      std::string script = ReadFile(Install().ShippedPath("UpdaterScript.xml"));
      script[script.find("north")] = 'N';
      WriteFile(Install().ShippedPath("UpdaterScript.xml"), script);
    }
    const std::string log = Play();
    if (!changed) {
      EXPECT_TRUE(player_->MessageBoxes().empty()) << log;
      EXPECT_NE(std::string::npos, log.find("The update is signed by the publisher of this "
                                            "updater\r\nFinding target\r\n"))
          << log;
      EXPECT_NE(std::string::npos, log.find("Done!\r\n")) << log;
      for (const auto& file : newFiles)
        EXPECT_TRUE(ReadFile(Install().InstalledPath(file.first)) == file.second) << file.first;
    } else {
      ASSERT_EQ(1u, player_->MessageBoxes().size()) << log;
      EXPECT_NE(std::string::npos, player_->MessageBoxes()[0].text.find("not signed")) << log;
      EXPECT_EQ(std::string::npos, log.find("Closing game")) << log;
      EXPECT_TRUE(ReadFile(Install().InstalledPath("data\\world.pak")) == pak.oldData);
      EXPECT_FALSE(FileExists(Install().InstalledPath("maps\\north.map")));
    }
  }
}

}  // namespace
}  // namespace tarn_e2e
