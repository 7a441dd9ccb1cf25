// Plays one run of the updater as a player would and shows what the player
// saw, for the demo and for looking at a run by hand:
//
//   tarn-player.exe <path to TarnUpdater.exe> <screenshot.bmp>
//
// Starts the updater from the current folder, answers each message box with
// OK, waits for the run to end, prints the log and the message boxes, saves
// the window as it stood at the end (before OK) as a BMP, presses OK and
// exits with the updater's exit code. Exits with 100 when the harness itself
// failed (the window never showed, the run never ended).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>

#include "Player.h"
#include "tests/support/WideNames.h"

int main() {
  // Read wide: the paths may lie outside the code page. The harness takes UTF-8.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) {
    std::fprintf(stderr, "usage: tarn-player.exe <path to TarnUpdater.exe> <screenshot.bmp>\n");
    return 100;
  }
  const std::string updater = Utf8Name(argv[1]), screenshot = Utf8Name(argv[2]);
  LocalFree(argv);
  try {
    wchar_t here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    tarn_e2e::Player player(updater);
    player.Start(Utf8Name(here));
    player.WaitForWindow();
    player.RunToEnd(120000);

    std::string log = player.Log();
    std::printf("Window: %s\n", player.Title().c_str());
    std::printf("--- log ---\n");
    // The log keeps Windows line ends; print plain lines.
    for (size_t at; (at = log.find("\r\n")) != std::string::npos;) log.erase(at, 1);
    std::printf("%s", log.c_str());
    if (!log.empty() && log.back() != '\n') std::printf("\n");
    std::printf("--- message boxes: %u ---\n",
                static_cast<unsigned>(player.MessageBoxes().size()));
    for (const auto& box : player.MessageBoxes())
      std::printf("[%s]%s %s\n", box.caption.c_str(), box.hasIcon ? " (icon)" : "",
                  box.text.c_str());

    player.Screenshot(screenshot);
    std::printf("Screenshot: %s\n", screenshot.c_str());
    player.PressOk();
    if (!player.WaitForExit(30000)) {
      std::fprintf(stderr, "tarn-player: the updater did not exit after OK\n");
      return 100;
    }
    const DWORD code = player.ExitCode();
    std::printf("Exit code: %lu\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    return static_cast<int>(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn-player: %s\n", e.what());
    return 100;
  }
}
