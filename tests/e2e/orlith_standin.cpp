// Stands in for the game while the updater runs: a top-level window of class
// "Orlith Class" titled "Orlith". When asked to close it writes the marker
// file named on its command line, then (optionally) keeps the caller waiting
// for a while, as a busy game would, before it goes.
//
//   orlith_standin.exe <marker file> [milliseconds to linger in WM_CLOSE]
//   orlith_standin.exe --spin        burns processor time until killed
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string g_marker;
DWORD g_lingerMs = 0;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE: {
      HANDLE file = CreateFileA(g_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, "closed", 6, &written, nullptr);
        CloseHandle(file);
      }
      Sleep(g_lingerMs);
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (__argc >= 2 && std::string(__argv[1]) == "--spin") {
    // Lets the harness show that its processor-time meter sees a busy process.
    volatile unsigned long long n = 0;
    for (;;) ++n;
  }
  if (__argc < 2) return 2;
  g_marker = __argv[1];
  if (__argc >= 3) g_lingerMs = static_cast<DWORD>(std::strtoul(__argv[2], nullptr, 10));

  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "Orlith Class";
  if (!RegisterClassA(&wc)) return 3;
  // Placed away from where the updater's window opens, so a screenshot of
  // the updater is not covered.
  HWND hwnd = CreateWindowA("Orlith Class", "Orlith", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 560,
                            200, 120, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 4;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
