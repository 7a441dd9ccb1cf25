#include "tests/win32/WindowTesting.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "resources/resource.h"
#include "tests/support/FolderTree.h"
#include "tests/support/WideNames.h"

namespace {

std::string TempPath() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  return temp;
}

bool IsInside(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(),
                        static_cast<int>(folder.size()), folder.c_str(),
                        static_cast<int>(folder.size())) == CSTR_EQUAL &&
         (path.size() == folder.size() || path[folder.size()] == '\\');
}

// The folders MakeTempFolder made for the test that is running.
std::vector<std::string> g_madeFolders;

// Removes them once the test and its fixture are gone, so nothing they held
// is still open; a test that entered one is first taken out of it, since a
// current folder cannot be removed.
class TempFolderCleaner : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    for (const std::string& folder : g_madeFolders) {
      if (IsInside(current, folder)) {
        SetCurrentDirectoryA(TempPath().c_str());
        current[0] = '\0';
      }
      RemoveFolderTree(folder);
    }
    g_madeFolders.clear();
  }
};

}  // namespace

std::string LogText(HWND window) {
  HWND log = GetDlgItem(window, IDC_LOG);
  const int length = GetWindowTextLengthW(log);
  std::wstring text(length + 1, L'\0');
  GetWindowTextW(log, &text[0], length + 1);
  text.resize(length);
  return Utf8Name(text);
}

bool RunMessageLoopFor(DWORD timeoutMs) {
  const UINT_PTR timer = SetTimer(nullptr, 0, timeoutMs, nullptr);
  MSG message;
  bool quit = false;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) break;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  quit = message.message == WM_QUIT;
  KillTimer(nullptr, timer);
  return quit;
}

std::string MakeTempFolder(const std::string& name) {
  static const bool cleanerInstalled = [] {
    // gtest owns and deletes its listeners.
    testing::UnitTest::GetInstance()->listeners().Append(new TempFolderCleaner);
    return true;
  }();
  (void)cleanerInstalled;
  const std::string folder = TempPath() + "tarn_" + name + "_" +
                             std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(GetTickCount());
  CreateDirectoryA(folder.c_str(), nullptr);
  g_madeFolders.push_back(folder);
  return folder;
}
