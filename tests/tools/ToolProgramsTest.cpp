// tarn-pack.exe, tarn-diff.exe and tarn-patch.exe started as a publisher's
// shell starts them, with a wide command line: names beyond the code page
// (Cyrillic, CJK, beyond the Basic Multilingual Plane) reach the files they
// mean, and the messages that name them show them as they are, in UTF-8 on a
// redirected stream and as UTF-16 on a console. Windows only.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/WideNames.h"
#include "tests/tools/PackScratch.h"
#include "tests/tools/SchemaCheck.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct ProgramRun {
  DWORD exitCode = 1;
  std::string output;  // both streams, as the bytes the program wrote
};

// Runs `program` with `arguments` (UTF-8), its streams going to `output`
// (a file, or the console when `console` is not null).
ProgramRun RunProgram(const char* program, const std::vector<std::string>& arguments,
                      const fs::path& scratch, HANDLE console = nullptr) {
  std::wstring commandLine = L"\"" + WideName(NativePath(program)) + L"\"";
  for (const std::string& argument : arguments) commandLine += L" \"" + WideName(argument) + L"\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const fs::path logPath = scratch / "program-output.txt";
  Handle log(console ? nullptr
                     : CreateFileW(logPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  const HANDLE streams = console ? console : log.get();
  if (streams == INVALID_HANDLE_VALUE) throw std::runtime_error("no stream for the program");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = streams;
  startup.hStdError = streams;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error(std::string("could not start ") + program);
  const Handle processHandle(process.hProcess), threadHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0)
    throw std::runtime_error(std::string(program) + " did not finish");
  ProgramRun run;
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  if (!console) {
    // Through the same handle: under Wine the ended child's copy of it may
    // still be open for a moment.
    SetFilePointer(log.get(), 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(log.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
      run.output.append(buffer, got);
  }
  return run;
}

class ToolProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = ScratchFolder("tarn-tools-test"); }
  void TearDown() override { RemoveScratch(root_); }

  // A UTF-8 path under the test's folder.
  std::string At(const std::string& relative) const {
    return (root_ / fs::u8path(relative)).u8string();
  }

  fs::path root_;
};

// tarn-diff makes a patch between two files of such names, one past 260
// characters, and tarn-patch applies it as the updater would.
TEST_F(ToolProgramsTest, DiffAndPatchTakeAnyName) {
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  const std::string oldFile = At(u8"Игра/уровень 游戏.dat"),
                    newFile = At(deep + u8"\U0001F3AE новый.dat"),
                    patchFile = At(u8"патч/уровень.bsdiff"), rebuilt = At(deep + u8"собран.dat");
  ASSERT_GT(newFile.size(), 260u);
  std::string old, revised;
  for (int i = 0; i < 4000; ++i) old += "line " + std::to_string(i * 7 % 1000) + ";";
  revised = old;
  revised.replace(1000, 4, "CHANGED");
  Write(fs::u8path(oldFile), old);
  Write(fs::u8path(newFile), revised);
  fs::create_directories(fs::u8path(patchFile).parent_path());

  ProgramRun run = RunProgram(TARN_DIFF_EXE, {oldFile, newFile, patchFile}, root_);
  ASSERT_EQ(0u, run.exitCode) << run.output;
  EXPECT_LT(fs::file_size(fs::u8path(patchFile)), revised.size() / 4);
  run = RunProgram(TARN_PATCH_EXE, {oldFile, rebuilt, patchFile}, root_);
  ASSERT_EQ(0u, run.exitCode) << run.output;
  EXPECT_TRUE(Read(fs::u8path(rebuilt)) == revised);

  // A message names the file as it is.
  const std::string missing = At(u8"нет/游戏 \U0001F3AE.dat");
  run = RunProgram(TARN_DIFF_EXE, {missing, newFile, patchFile}, root_);
  EXPECT_EQ(1u, run.exitCode);
  EXPECT_EQ(0u, run.output.find("tarn-diff: " + missing + ": ")) << run.output;
}

// Bytes of a file of `size` at the given offsets, the rest left to the file
// system (a hole where it keeps them).
void WriteSpread(const fs::path& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& parts) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [offset, bytes] : parts) {
    out.seekp(std::streamoff(offset));
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  out.seekp(std::streamoff(size - 1));
  out.put('\0');
  ASSERT_TRUE(out.good());
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream one(a, std::ios::binary), other(b, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  while (one && other) {
    one.read(x.data(), std::streamsize(x.size()));
    other.read(y.data(), std::streamsize(y.size()));
    if (one.gcount() != other.gcount() || !std::equal(x.begin(), x.begin() + one.gcount(), y.begin()))
      return false;
  }
  return one.eof() && other.eof();
}

// An old file past the size tarn-diff.exe reads whole: made in pieces (the
// files read at offsets, the blocks set aside beside the patch) and applied
// by tarn-patch.exe to the new file, nothing else left beside the patch.
TEST_F(ToolProgramsTest, DiffMakesALargeOldFilesPatchInPieces) {
  const uint64_t size = (uint64_t(520) << 20) + 12345;
  std::vector<std::pair<uint64_t, std::string>> oldParts, newParts;
  for (uint32_t i = 0; i < 12; ++i) {
    const std::string part = GameBytes(i, 256 << 10);
    oldParts.push_back({uint64_t(i) * (43 << 20) + 4096, part});
    // The second half moved on by an inserted block, every part revised.
    newParts.push_back({uint64_t(i) * (43 << 20) + 4096 + (i >= 6 ? 3000 : 0), Revise(part)});
  }
  const std::string oldFile = At(u8"старый.pak"), newFile = At(u8"новый.pak"),
                    patchFile = At(u8"патч.bsdiff"), rebuilt = At(u8"собран.pak");
  WriteSpread(fs::u8path(oldFile), size, oldParts);
  WriteSpread(fs::u8path(newFile), size + 3000, newParts);

  ProgramRun run = RunProgram(TARN_DIFF_EXE, {oldFile, newFile, patchFile}, root_);
  ASSERT_EQ(0u, run.exitCode) << run.output;
  EXPECT_LT(fs::file_size(fs::u8path(patchFile)), uint64_t(256) << 10);
  EXPECT_FALSE(fs::exists(fs::u8path(patchFile + ".diff.tmp")));
  EXPECT_FALSE(fs::exists(fs::u8path(patchFile + ".extra.tmp")));
  run = RunProgram(TARN_PATCH_EXE, {oldFile, rebuilt, patchFile}, root_);
  ASSERT_EQ(0u, run.exitCode) << run.output;
  EXPECT_TRUE(SameFiles(fs::u8path(rebuilt), fs::u8path(newFile)));
}

// A release with such names, packed by tarn-pack.exe into a folder with such
// a name, and the package's patch applied by tarn-patch.exe.
TEST_F(ToolProgramsTest, PackTakesFoldersOfAnyName) {
  const std::string oldDir = At(u8"Орлит 1.0"), newDir = At(u8"Орлит 1.1"),
                    outDir = At(u8"Обновление 游戏 \U0001F3AE");
  std::string level;
  for (int i = 0; i < 3000; ++i) level += "record " + std::to_string(i * 13 % 977) + ";";
  Write(fs::u8path(oldDir) / fs::u8path(u8"данные/уровень.dat"), level);
  Write(fs::u8path(newDir) / fs::u8path(u8"данные/уровень.dat"), level + "a new record;");
  Write(fs::u8path(newDir) / fs::u8path(u8"游戏/地图.pak"), "a new map");
  Write(root_ / "tool" / "TarnUpdater.exe", "updater bytes");
  Write(root_ / "tool" / "Loc.xml", "<Loc/>");

  const ProgramRun run = RunProgram(TARN_PACK_EXE,
                                    {"-v", "--updater", At("tool/TarnUpdater.exe"), "--loc",
                                     At("tool/Loc.xml"), oldDir, newDir, outDir},
                                    root_);
  ASSERT_EQ(0u, run.exitCode) << run.output;
  // The runtime's text mode ends each line with CR LF on a redirected stream.
  EXPECT_NE(std::string::npos, run.output.find(u8"游戏\\地图.pak: copy, new\r\n")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Wrote " + outDir + ": 1 patched, 1 copied"))
      << run.output;
  EXPECT_EQ("a new map", Read(fs::u8path(outDir) / fs::u8path(u8"files/游戏/地图.pak")));
  const std::string rebuilt = At("rebuilt.dat");
  const ProgramRun patch = RunProgram(TARN_PATCH_EXE,
                                      {oldDir + u8"\\данные\\уровень.dat", rebuilt,
                                       outDir + u8"\\patches\\данные\\уровень.dat.bsdiff"},
                                      root_);
  ASSERT_EQ(0u, patch.exitCode) << patch.output;
  EXPECT_TRUE(Read(fs::u8path(rebuilt)) == level + "a new record;");
}

// tarn-pack.exe from three old releases: a patch from each content the file
// has in them, which tarn-patch.exe turns into the new version, and the
// file one release lacks shipped whole.
TEST_F(ToolProgramsTest, PackTakesSeveralOldReleases) {
  std::string level;
  for (int i = 0; i < 3000; ++i) level += "record " + std::to_string(i * 13 % 977) + ";";
  const std::string versions[] = {level, level + "1.1;", level + "1.1;", level + "1.1;1.2;"};
  const std::string dirs[] = {At(u8"Орлит 1.0"), At(u8"Орлит 1.1"), At(u8"Орлит 1.2"),
                              At(u8"Орлит 1.3")};
  for (int release = 0; release < 4; ++release) {
    Write(fs::u8path(dirs[release]) / fs::u8path(u8"данные/уровень.dat"), versions[release]);
    if (release > 0) Write(fs::u8path(dirs[release]) / "dlc.pak", "the dlc");
  }
  Write(root_ / "tool" / "TarnUpdater.exe", "updater bytes");
  Write(root_ / "tool" / "Loc.xml", "<Loc/>");
  const std::string outDir = At(u8"Обновление 1.3");
  const ProgramRun run =
      RunProgram(TARN_PACK_EXE,
                 {"--updater", At("tool/TarnUpdater.exe"), "--loc", At("tool/Loc.xml"),
                  "--release", "1.3", "--order", "13", "--report", At("report.json"), dirs[0],
                  dirs[1], dirs[2], dirs[3], outDir},
                 root_);
  ASSERT_EQ(0u, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Wrote " + outDir + ": 1 patched, 1 copied (1 new, 0 whole)"))
      << run.output;
  EXPECT_NE(std::string::npos, run.output.find("  3 " + dirs[2] + ": uses ")) << run.output;
  const std::string script = Read(fs::u8path(outDir) / "UpdaterScript.xml");
  EXPECT_NE(std::string::npos, script.find(u8"patchFile=\"patches\\данные\\уровень.dat.2.bsdiff\""))
      << script;
  EXPECT_NE(std::string::npos, Read(root_ / "report.json").find("\"release\": {\"name\": \"1.3\", \"order\": 13}"));
  EXPECT_EQ("", SchemaProblems(Read(root_ / "report.json"), ReportSchema()));
  EXPECT_EQ("the dlc", Read(fs::u8path(outDir) / "files" / "dlc.pak"));
  for (int release = 0; release < 3; ++release) {
    SCOPED_TRACE(release);
    const std::string rebuilt = At("rebuilt-" + std::to_string(release) + ".dat");
    const std::string patch =
        outDir + (release == 0 ? u8"\\patches\\данные\\уровень.dat.1.bsdiff"
                               : u8"\\patches\\данные\\уровень.dat.2.bsdiff");
    const ProgramRun applied = RunProgram(
        TARN_PATCH_EXE, {dirs[release] + u8"\\данные\\уровень.dat", rebuilt, patch}, root_);
    ASSERT_EQ(0u, applied.exitCode) << applied.output;
    EXPECT_TRUE(Read(fs::u8path(rebuilt)) == versions[3]);
  }
}

// On a console the message is written as UTF-16, so that every name shows
// whatever the console's code page; it reads back as the very name.
// The test's console, or else one of its own (under ctest, Wine gives it one
// it cannot write to), its own streams kept where ctest reads them. It is
// not freed: under Wine, freeing it leaves those streams unwritable.
Handle TestConsole() {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const auto openConsole = [&] {
    return Handle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
  };
  Handle console = openConsole();
  if (console.get() == INVALID_HANDLE_VALUE) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE), output = GetStdHandle(STD_OUTPUT_HANDLE),
                 error = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) return Handle(INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, input);
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, error);
    console = openConsole();
  }
  return console;
}

// What the console shows from the line its cursor was on at `before` down
// to where the cursor is now.
std::wstring ShownSince(HANDLE console, const CONSOLE_SCREEN_BUFFER_INFO& before) {
  CONSOLE_SCREEN_BUFFER_INFO after;
  if (!GetConsoleScreenBufferInfo(console, &after)) return {};
  const COORD start = {0, before.dwCursorPosition.Y};
  std::wstring shown(size_t(after.dwSize.X) * size_t(after.dwCursorPosition.Y - start.Y + 1), L' ');
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(console, &shown[0], DWORD(shown.size()), start, &got)) return {};
  shown.resize(got);
  return shown;
}

TEST_F(ToolProgramsTest, AConsoleShowsTheNameAsItIs) {
  const Handle console = TestConsole();
  ASSERT_NE(INVALID_HANDLE_VALUE, console.get());
  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console.get(), &before));

  const std::string missing = At(u8"нет 游戏 \U0001F3AE/TarnUpdater.exe");
  const ProgramRun run = RunProgram(
      TARN_PACK_EXE, {"--updater", missing, At("old"), At("new"), At("out")}, root_, console.get());
  EXPECT_EQ(1u, run.exitCode);
  const std::wstring shown = ShownSince(console.get(), before);
  const std::wstring expected = WideName("tarn-pack: TarnUpdater.exe was not found at " + missing);
  EXPECT_NE(std::wstring::npos, shown.find(expected)) << std::string(shown.begin(), shown.end());
}

// A console is a terminal: the progress is the live line, wiped once the
// files are packed, so the console shows the summary and no count of files
// (a plain line, for a stream that is not one, would stay).
TEST_F(ToolProgramsTest, AConsoleGetsALiveLineWipedAtTheEnd) {
  std::string level;
  for (int i = 0; i < 3000; ++i) level += "record " + std::to_string(i * 13 % 977) + ";";
  Write(root_ / "old" / "level.dat", level);
  Write(root_ / "new" / "level.dat", level + "a new record;");
  Write(root_ / "tool" / "TarnUpdater.exe", "updater bytes");
  Write(root_ / "tool" / "Loc.xml", "<Loc/>");
  const Handle console = TestConsole();
  ASSERT_NE(INVALID_HANDLE_VALUE, console.get());
  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console.get(), &before));

  const ProgramRun run = RunProgram(TARN_PACK_EXE,
                                    {"--updater", At("tool/TarnUpdater.exe"), "--loc",
                                     At("tool/Loc.xml"), At("old"), At("new"), At("out")},
                                    root_, console.get());
  EXPECT_EQ(0u, run.exitCode);
  const std::wstring shown = ShownSince(console.get(), before);
  const std::string text(shown.begin(), shown.end());
  EXPECT_NE(std::wstring::npos, shown.find(L"Wrote " + WideName(At("out")) + L": 1 patched")) << text;
  EXPECT_EQ(std::wstring::npos, shown.find(L" of 1 files, ")) << text;
}

}  // namespace
