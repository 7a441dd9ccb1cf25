/*
 * Lets a test run code against recorded platform calls, temporary folders and a registry value.
 * While a SeamRecorder lives, calls made through g_platform land in it by way of g_recorder, since
 * plain function pointers carry no object; its destructor puts the saved seam back. Folders from
 * MakeTempFolder are listed in g_madeFolders, which a gtest listener empties after each test. The
 * registry helpers work on the real HKEY_LOCAL_MACHINE, so writing there needs the rights for it.
 */
#include "tests/app/AppTesting.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "resources/resource.h"
#include "tests/FolderTree.h"

namespace {

SeamRecorder* g_recorder = nullptr;
PlatformSeam g_realSeam;

BOOL WINAPI RecordedIsAdmin() { return g_recorder->isAdmin ? TRUE : FALSE; }

int WINAPI RecordedBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  RecordedBox box;
  box.text = text ? text : "";
  box.caption = caption ? caption : "";
  box.type = type;
  box.log = LogText();
  g_recorder->boxes.push_back(box);
  // Answers at once as if OK had been pressed, whatever buttons `type` asks for.
  return IDOK;
}

int WINAPI RecordedBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  RecordedBox box;
  box.wideText = text ? text : L"";
  box.wideCaption = caption ? caption : L"";
  box.type = type;
  box.wide = true;
  box.log = LogText();
  g_recorder->boxes.push_back(box);
  return IDOK;
}

void WINAPI RecordedSleep(DWORD milliseconds) {
  const size_t before = g_recorder->sleeps.size();
  g_recorder->sleeps.push_back(milliseconds);
  // Runs after the pause is recorded and without any real waiting: at the third pause `sleeps`
  // holds three entries and the callback gets 2.
  if (g_recorder->onSleep) g_recorder->onSleep(before);
}

const char kGameKey[] = "SOFTWARE\\Sandvale\\Orlith";

std::string TempPath() {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  return temp;
}

// Ignores case and accepts the folder itself. The last test keeps out siblings that share a
// prefix: for folder C:\T\a, the path C:\T\ab has 'b' where a backslash must stand.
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
        // An empty path is shorter than any listed folder, so the remaining folders no longer
        // match.
        current[0] = '\0';
      }
      RemoveFolderTree(folder);
    }
    g_madeFolders.clear();
  }
};

}  // namespace

// One recorder at a time: a second would save the recording functions as the real seam.
SeamRecorder::SeamRecorder() {
  g_realSeam = g_platform;
  g_recorder = this;
  g_platform = {RecordedIsAdmin, RecordedBoxA, RecordedBoxW, RecordedSleep};
}

SeamRecorder::~SeamRecorder() {
  g_platform = g_realSeam;
  g_recorder = nullptr;
}

std::string LogText() {
  HWND log = GetDlgItem(g_progressWindow.Handle(), IDC_LOG);
  const int length = GetWindowTextLengthA(log);
  // One more than the length, for the null that GetWindowTextA writes; the resize below drops it.
  std::string text(length + 1, '\0');
  GetWindowTextA(log, &text[0], length + 1);
  text.resize(length);
  return text;
}

bool RunMessageLoopFor(DWORD timeoutMs) {
  const UINT_PTR timer = SetTimer(nullptr, 0, timeoutMs, nullptr);
  MSG message;
  bool quit = false;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // A timer set without a window posts to the thread, so the null window and the id tell it from
    // the windows' own timers.
    if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) break;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  // The last message tells how the loop ended: WM_QUIT makes GetMessageA return 0, the time-out
  // leaves WM_TIMER here.
  quit = message.message == WM_QUIT;
  KillTimer(nullptr, timer);
  return quit;
}

std::string MakeTempFolder(const std::string& name) {
  // A static's initializer runs once, so repeated calls add a single cleaner.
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

void WriteFile(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

std::string ReadFile(const std::string& path) {
  std::string content;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return content;
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, read);
  fclose(file);
  return content;
}

void SetInstallPathValue(const void* data, DWORD size, DWORD type) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Stores bytes, size and type just as given, so a test can also write a value of another type or
  // without its terminator.
  RegSetValueExA(key, "InstallPath", 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void SetInstallPath(const std::string& path) {
  // The size of a REG_SZ value counts the terminating null: "abc" is stored as 4 bytes.
  SetInstallPathValue(path.c_str(), static_cast<DWORD>(path.size() + 1));
}

void RemoveInstallPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    // Only the value goes; the key stays.
    RegDeleteValueA(key, "InstallPath");
    RegCloseKey(key);
  }
}
