#include "tests/app/AppTesting.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "resources/resource.h"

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
  if (g_recorder->onSleep) g_recorder->onSleep(before);
}

const char kGameKey[] = "SOFTWARE\\Sandvale\\Orlith";

}  // namespace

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
    if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) break;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  quit = message.message == WM_QUIT;
  KillTimer(nullptr, timer);
  return quit;
}

std::string MakeTempFolder(const std::string& name) {
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "tarn_" + name + "_" +
                             std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(GetTickCount());
  CreateDirectoryA(folder.c_str(), nullptr);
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
  RegSetValueExA(key, "InstallPath", 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void SetInstallPath(const std::string& path) {
  SetInstallPathValue(path.c_str(), static_cast<DWORD>(path.size() + 1));
}

void RemoveInstallPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "InstallPath");
    RegCloseKey(key);
  }
}
