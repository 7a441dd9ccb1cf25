#include "win32/ProgressWindow.h"

#include <gtest/gtest.h>

#include <string>

#include "resources/resource.h"
#include "tests/win32/WindowTesting.h"

namespace {

class ProgressWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    window_.Create();
    ASSERT_NE(window_.Handle(), nullptr);
  }
  void TearDown() override {
    if (IsWindow(window_.Handle())) DestroyWindow(window_.Handle());
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND Ok() const { return GetDlgItem(window_.Handle(), IDOK); }
  HWND LogControl() const { return GetDlgItem(window_.Handle(), IDC_LOG); }
  bool QuitPosted(WPARAM* exitCode) {
    MSG message;
    if (!PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return false;
    *exitCode = message.wParam;
    return true;
  }
  std::string LogText() const { return ::LogText(window_.Handle()); }

  ProgressWindow window_;
};

TEST_F(ProgressWindowTest, FreshWindowIsTitledShownAndCannotBeClosed) {
  char title[128] = {};
  GetWindowTextA(window_.Handle(), title, sizeof title);
  EXPECT_STREQ(title, "Tarn Updater v1.024");
  EXPECT_TRUE(IsWindowVisible(window_.Handle()));
  EXPECT_FALSE(IsWindowEnabled(Ok()));
  const LONG style = GetWindowLongA(window_.Handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_SYSMENU, 0) << "no close box while the run goes on";
}

TEST_F(ProgressWindowTest, LongOutputIsCutAt1023Characters) {
  const std::string line(1500, 'x');
  window_.Log("%s", line.c_str());
  EXPECT_EQ(LogText(), std::string(1023, 'x'));
}

// The control's default limit of 30,000 characters would drop the end of a
// long run without a word; a 10,000-action log keeps its last line.
TEST_F(ProgressWindowTest, LogOfALongRunKeepsItsEnd) {
  std::string actions;
  for (int i = 0; i < 10000; ++i)
    actions += "Source: data\\file" + std::to_string(i) +
               ".pak\r\nDest: C:\\Games\\Orlith\\data\\file.pak\r\nCopy succeeded\r\n\r\n";
  window_.Append(actions.c_str());
  window_.Log("Done!\r\n");
  const std::string log = LogText();
  EXPECT_EQ(actions.size() + 7, log.size());
  EXPECT_EQ("Copy succeeded\r\n\r\nDone!\r\n", log.substr(log.size() - 25));
}

// Text is UTF-8, shown whole in any language, and a cut line ends before the
// character it would split. A malformed sequence shows as U+FFFD, not dropped.
TEST_F(ProgressWindowTest, TextIsUtf8) {
  window_.Append("Игра 地图 🎮\r\n");
  window_.Append("cut \xC3( and \xFF\r\n");
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "é";
  window_.Log("%s", accents.c_str());
  EXPECT_EQ(LogText(), "Игра 地图 🎮\r\ncut \xEF\xBF\xBD( and \xEF\xBF\xBD\r\n" +
                           accents.substr(0, 1022));
}

TEST_F(ProgressWindowTest, TextIsAlwaysAppendedAtTheEnd) {
  window_.Log("Finding %s", "tar");
  window_.Log("get\r\n");
  ASSERT_EQ(LogText(), "Finding target\r\n");
  // The user selects the start of the log; the next line still goes last.
  SendMessageA(LogControl(), EM_SETSEL, 0, 3);
  window_.Append("next\r\n");
  EXPECT_EQ(LogText(), "Finding target\r\nnext\r\n");
}

// Serves the thread's messages until `done` is signalled or the time is up;
// false on time-out.
bool ServeUntil(HANDLE done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    const DWORD elapsed = GetTickCount() - start;
    if (done != nullptr && WaitForSingleObject(done, 0) == WAIT_OBJECT_0) return true;
    if (elapsed >= timeoutMs) return false;
    MsgWaitForMultipleObjects(done != nullptr ? 1 : 0, &done, FALSE, timeoutMs - elapsed,
                              QS_ALLINPUT);
  }
}

// Lines from another thread, as the worker logs them: a line logged right
// before a long step (the engine on a large file, a retry pause, a box) is in
// the control and painted while the step runs, with nobody reading the log
// meanwhile; and however the lines were gathered, the log ends up holding
// every one, in order.
struct LongStep {
  ProgressWindow& window;
  HANDLE logged;
  HANDLE release;
};

DWORD WINAPI LogAroundALongStep(LPVOID parameter) {
  const auto& step = *static_cast<LongStep*>(parameter);
  ProgressWindow& window = step.window;
  for (int i = 0; i < 3000; ++i) window.Log("Source: file%d.pak\r\n", i);
  window.Log("ApplyPatch Orlith.exe\r\n");
  SetEvent(step.logged);
  WaitForSingleObject(step.release, 10000);  // the long step
  window.Log("Patch applied\r\n");
  window.Append("Done!\r\n");
  window.EnableOk(true);
  return 0;
}

TEST_F(ProgressWindowTest, WorkerLinesShowDuringALongStepAndAllArriveInOrder) {
  LongStep shared{window_, CreateEventA(nullptr, TRUE, FALSE, nullptr),
                  CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "Source: file" + std::to_string(i) + ".pak\r\n";
  expected += "ApplyPatch Orlith.exe\r\n";
  const std::string beforeStep = expected;
  expected += "Patch applied\r\nDone!\r\n";

  HANDLE thread = CreateThread(nullptr, 0, LogAroundALongStep, &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(ServeUntil(shared.logged, 10000));
  // Looked at without WM_GETTEXT, which would bring in gathered text by
  // itself. The window waits at most 400 ms between insertions; a busy host
  // may stretch a wait, so it gets a few of them.
  LRESULT lines = 0;
  for (int wait = 0; wait < 40 && lines != 3002; ++wait) {
    ServeUntil(nullptr, 50);
    lines = SendMessageA(LogControl(), EM_GETLINECOUNT, 0, 0);
  }
  EXPECT_EQ(lines, 3002) << "the last line before the step is in the control";
  const LRESULT lastIndex = SendMessageA(LogControl(), EM_LINEINDEX, lines - 2, 0);
  EXPECT_EQ(SendMessageA(LogControl(), EM_LINELENGTH, lastIndex, 0), 21);
  EXPECT_FALSE(GetUpdateRect(LogControl(), nullptr, FALSE)) << "and painted";
  EXPECT_EQ(LogText(), beforeStep);

  SetEvent(shared.release);
  EXPECT_TRUE(ServeUntil(thread, 10000));
  EXPECT_TRUE(IsWindowEnabled(Ok()));
  EXPECT_EQ(LogText(), expected);
  CloseHandle(thread);
  CloseHandle(shared.logged);
  CloseHandle(shared.release);
}

TEST_F(ProgressWindowTest, LogIsReadOnly) {
  window_.Log("line\r\n");
  SendMessageA(LogControl(), WM_CHAR, 'z', 0);
  EXPECT_EQ(LogText(), "line\r\n");
  EXPECT_NE(GetWindowLongA(LogControl(), GWL_STYLE) & ES_READONLY, 0);
}

TEST_F(ProgressWindowTest, CloseRequestedDuringTheRunWaitsQuietlyForOk) {
  HWND window = window_.Handle();
  SendMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  // The request is remembered, not cycled through the queue as commands.
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, window, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));

  window_.EnableOk(true);
  EXPECT_FALSE(IsWindow(window));
  WPARAM exitCode = 99;
  ASSERT_TRUE(QuitPosted(&exitCode));
  EXPECT_EQ(exitCode, 0u);
}

TEST_F(ProgressWindowTest, OkClosesTheWindowOnceEnabled) {
  HWND window = window_.Handle();
  window_.EnableOk(true);
  EXPECT_TRUE(IsWindow(window)) << "enabling OK alone closes nothing";
  SendMessageA(Ok(), BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  WPARAM exitCode = 99;
  ASSERT_TRUE(QuitPosted(&exitCode));
  EXPECT_EQ(exitCode, 0u);
  // After destruction the window's operations do nothing.
  window_.Log("ignored\r\n");
  window_.EnableOk(true);
}

}  // namespace
