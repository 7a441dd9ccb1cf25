// tarn-pack [options] OLD_DIR NEW_DIR OUT_DIR: makes a complete update (the
// updater, its messages, the script, patches and whole files) from two game
// folders.
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/FileIo.h"
#include "tools/ToolText.h"
#include "tools/pack/Interrupt.h"
#include "tools/pack/PackCommand.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/SystemPath.h"
#else
#include <unistd.h>
#endif

namespace {

// TarnUpdater.exe and Loc.xml are looked for beside the tool by default.
std::string ToolFolder() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return ParentPath(FromSystemPath(path));
#else
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || size_t(length) >= sizeof path) return {};
  return ParentPath(std::string(path, size_t(length)));
#endif
}

int Run(const std::vector<std::string>& arguments) {
  StopCleanlyWhenInterrupted();
  PackEnvironment environment;
  environment.toolFolder = ToolFolder();
  environment.errIsTerminal = IsTerminal(stderr);
  // The tests' way to see a slow pack's lines without waiting for them.
  if (const char* seconds = getenv("TARN_PACK_PROGRESS_SECONDS"))
    environment.progressSeconds = atof(seconds);
  return RunPackCommand(arguments, environment);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromWide(argc, argv, arguments, error)) {
    PrintText(stderr, "tarn-pack: " + error + "\n");
    return 2;
  }
  return Run(arguments);
}
#else
int main(int argc, char** argv) {
  return Run(std::vector<std::string>(argv + (argc > 0), argv + argc));
}
#endif
