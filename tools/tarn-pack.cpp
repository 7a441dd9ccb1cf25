// tarn-pack [options] OLD_DIR NEW_DIR OUT_DIR: makes a complete update (the
// updater, its messages, the script, patches and whole files) from two game
// folders.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/pack/PackCommand.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// TarnUpdater.exe and Loc.xml are looked for beside the tool by default.
std::filesystem::path ToolFolder() {
#ifdef _WIN32
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return {};
  return std::filesystem::path(std::wstring(path, length)).parent_path();
#else
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  return failure ? std::filesystem::path() : self.parent_path();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  PackEnvironment environment;
  environment.toolFolder = ToolFolder();
#ifdef _WIN32
  environment.errIsTerminal = _isatty(_fileno(stderr)) != 0;
#else
  environment.errIsTerminal = isatty(fileno(stderr)) != 0;
#endif
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return RunPackCommand(arguments, environment);
}
