/*
 * Runs the updater in-process, against a real window, registry value and temporary folder, to
 * check how a run starts and how it ends. The fixture resets the shared globals, g_updater,
 * g_progressWindow and g_localiser, around each test, and message boxes land in a recorder instead
 * of on screen. One test drives the whole program with its worker and message loop; the others
 * call LoadScript and then Step or FindTarget themselves. Script and message table are found by
 * bare name in the current directory, so both must be written before they are loaded.
 */
#include "app/Updater.h"

#include <gtest/gtest.h>

#include <string>

#include "app/ProgressWindow.h"
#include "app/Worker.h"
#include "loc/Localiser.h"
#include "tests/app/AppTesting.h"

namespace {

// The recorder is a member, so it is in place before SetUp and until after TearDown, and boxes
// raised in either are recorded too.
class UpdaterTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder("updater");
    // The tests write Loc.xml and UpdaterScript.xml by bare name, so the current directory has to
    // be this test's own folder.
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    // g_updater outlives each test; without this reset a script, path or end state would leak into
    // the next one.
    g_updater.ReleaseScript();
    g_updater.installPath.clear();
    g_updater.state = Idle;
    g_progressWindow.Create();
  }
  void TearDown() override {
    // A test may already have closed the window, so the handle is checked first.
    if (IsWindow(g_progressWindow.Handle())) DestroyWindow(g_progressWindow.Handle());
    MSG message;
    // Messages belong to the thread, not to the test: a WM_QUIT left here would end the next
    // test's message loop at once.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    RemoveInstallPath();
    g_updater.ReleaseScript();
  }

  // Start-up as the program does it, then the message loop until the window
  // has gone; returns false if it never did.
  bool RunProgram() {
    // Table and script are loaded before the worker starts, so it finds both ready. The localiser
    // is released only after the worker has been told to stop.
    g_localiser.Load();
    g_updater.LoadScript();
    Worker worker;
    if (!worker.Start()) return false;
    const bool ended = RunMessageLoopFor(10000);
    worker.Stop(4000);
    g_localiser.Release();
    return ended;
  }

  std::string folder_;
  SeamRecorder seam_;
};

// The message table the program ships, copied beside this test program.
std::string ShippedMessageTable() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  // Cutting at the last backslash turns "C:\t\tests.exe" into "C:\t". The program's own path is
  // used because SetUp has moved the current directory elsewhere.
  std::string folder(path);
  folder.resize(folder.rfind('\\'));
  return ReadFile(folder + "\\Loc.xml");
}

// The marker french.txt in the install folder selects French, so the box must show the table's
// French text and not the English one.
TEST_F(UpdaterTest, WithoutAdministratorRightsTheWindowClosesByItselfAndNothingRuns) {
  seam_.isAdmin = false;
  const std::string install = MakeTempFolder("install");
  SetInstallPath(install);
  WriteFile(install + "\\french.txt", "");
  const std::string table = ShippedMessageTable();
  ASSERT_FALSE(table.empty());
  WriteFile("Loc.xml", table);
  // The script copies itself: the source surely exists and has content, so if the action ran,
  // copied.xml would not read as empty.
  WriteFile("UpdaterScript.xml",
            "<UpdaterScript><action type=\"copy\" source=\"UpdaterScript.xml\" "
            "target=\"copied.xml\"/></UpdaterScript>");
  // Kept from before the run, to ask afterwards whether this very window has gone.
  HWND window = g_progressWindow.Handle();

  ASSERT_TRUE(RunProgram()) << "the window should have closed on its own";

  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(g_updater.state, Failed);
  ASSERT_EQ(seam_.boxes.size(), 1u);
  EXPECT_TRUE(seam_.boxes[0].wide);
  EXPECT_EQ(seam_.boxes[0].wideText,
            L"Tarn Updater doit être exécuté en tant qu'administrateur pour mettre à jour Orlith. "
            L"Faites un clic droit dessus et choisissez « Exécuter en tant qu'administrateur ».");
  EXPECT_EQ(seam_.boxes[0].wideCaption, L"");
  EXPECT_EQ(seam_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  EXPECT_EQ(ReadFile(install + "\\copied.xml"), "") << "no action may run";
  EXPECT_EQ(seam_.boxes[0].log, "Finding target\r\nInstall Path is '" + install +
                                    "'\r\nLanguage set to 'french'\r\n");
  EXPECT_EQ(g_updater.state, Failed) << "the game is never asked to close";
}

// Without a usable table the box still says what to do, in English.
TEST_F(UpdaterTest, AdministratorMessageIsNeverEmpty) {
  const std::wstring english =
      L"Tarn Updater must be run as an administrator to update Orlith. Right-click it and "
      L"choose \"Run as administrator\".";
  // Each table is unusable in its own way, yet the text expected is the same.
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
  seam_.isAdmin = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seam_.boxes.clear();
    DeleteFileA("Loc.xml");
    if (c.table) WriteFile("Loc.xml", c.table);
    // The script itself is valid and empty, so the missing rights are the only reason for a box.
    // The single Step below is enough to raise it.
    WriteFile("UpdaterScript.xml", "<UpdaterScript/>");
    g_localiser.Load();
    g_updater.LoadScript();
    g_updater.Step();
    g_localiser.Release();
    ASSERT_EQ(seam_.boxes.size(), 1u);
    EXPECT_EQ(seam_.boxes[0].wideText, english);
    // Each case gets a new window and an empty message queue, since the failed run may have closed
    // the old one. TearDown deals with the last window.
    if (IsWindow(g_progressWindow.Handle())) DestroyWindow(g_progressWindow.Handle());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    g_progressWindow.Create();
  }
}

// The script breaks off inside a tag. Three steps must still give one log line and one box, so the
// failure is reported once and not per step. Here the window stays open with its OK button
// enabled.
TEST_F(UpdaterTest, UnloadableScriptFailsTheRunWithAMessage) {
  WriteFile("UpdaterScript.xml", "<UpdaterScript><action type=\"copy\"");
  g_updater.LoadScript();
  EXPECT_EQ(g_updater.script, nullptr) << "nothing of a partly parsed script is kept";
  for (int i = 0; i < 3; ++i) g_updater.Step();

  EXPECT_EQ(g_updater.state, Failed);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(g_progressWindow.Handle(), IDOK)));
  EXPECT_EQ(LogText(), "Could not load 'UpdaterScript.xml'\r\n");
  ASSERT_EQ(seam_.boxes.size(), 1u);
  EXPECT_EQ(seam_.boxes[0].caption, "Error Updating");
  EXPECT_NE(seam_.boxes[0].text.find("UpdaterScript.xml"), std::string::npos);
  EXPECT_EQ(seam_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

// An empty script lets the run reach Finished by itself; the log is then compared before and after
// five more steps.
TEST_F(UpdaterTest, StepsAfterTheEndChangeNothing) {
  WriteFile("UpdaterScript.xml", "<UpdaterScript/>");
  g_updater.LoadScript();
  while (!g_updater.RunIsOver()) g_updater.Step();
  const std::string log = LogText();
  for (int i = 0; i < 5; ++i) g_updater.Step();
  EXPECT_EQ(g_updater.state, Finished);
  EXPECT_EQ(LogText(), log);
}

const char kNowhere[] = "C:\\Tarn unit tests\\no such install";

// The data is a std::string so that it can carry a closing NUL as part of its bytes. Empty data
// means that the value is absent.
struct InstallPathCase {
  const char* name;
  std::string data;  // as stored, terminator included or not
  DWORD type;
  std::string expected;
};

class InstallPathTest : public UpdaterTest,
                        public testing::WithParamInterface<InstallPathCase> {};

// FindTarget is called directly, so the log holds that phase alone. Even an absent path moves on
// to ClosingGame, with an empty installPath.
TEST_P(InstallPathTest, IsTakenAsStored) {
  const InstallPathCase& c = GetParam();
  if (c.data.empty()) {
    RemoveInstallPath();
  } else {
    SetInstallPathValue(c.data.data(), static_cast<DWORD>(c.data.size()), c.type);
  }
  WriteFile("UpdaterScript.xml", "<UpdaterScript/>");
  g_updater.LoadScript();
  g_updater.FindTarget();
  EXPECT_EQ(g_updater.installPath, c.expected);
  EXPECT_EQ(LogText(), "Finding target\r\nInstall Path is '" + c.expected + "'\r\n");
  EXPECT_EQ(g_updater.state, ClosingGame);
}

// The explicit length 11 counts the ten characters of "D:\Orlith\" and the NUL after them.
// WithoutTerminator stores no NUL and a type other than REG_SZ, and must still give the whole
// path.
INSTANTIATE_TEST_SUITE_P(
    Registry, InstallPathTest,
    // A folder nobody makes: language markers in a real installation (the
    // demo's, say) would add lines to the log.
    testing::Values(InstallPathCase{"Plain", std::string(kNowhere) + '\0', REG_SZ, kNowhere},
                    InstallPathCase{"WithoutTerminator", kNowhere, REG_BINARY, kNowhere},
                    InstallPathCase{"TrailingBackslashKept", std::string("D:\\Orlith\\\0", 11),
                                    REG_SZ, "D:\\Orlith\\"},
                    InstallPathCase{"Missing", "", REG_SZ, ""}),
    [](const testing::TestParamInfo<InstallPathCase>& info) { return info.param.name; });

}  // namespace
