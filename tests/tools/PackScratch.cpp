#include "tests/tools/PackScratch.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/pack/PackCommand.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace packtest {

void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file << content;
  if (!file) throw std::runtime_error("could not write " + path.string());
}

std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("could not read " + path.string());
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

fs::path ScratchFolder(const std::string& stem) {
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() /
                          (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

PackRun RunPack(const std::vector<std::string>& arguments, const fs::path& toolFolder,
                const fs::path& scratch) {
  const fs::path outText = scratch / "stdout.txt", errText = scratch / "stderr.txt";
  FILE* out = fopen(outText.string().c_str(), "wb");
  FILE* err = fopen(errText.string().c_str(), "wb");
  PackEnvironment environment;
  environment.toolFolder = toolFolder.u8string();
  environment.out = out;
  environment.err = err;
  PackRun run;
  run.result = RunPackCommand(arguments, environment);
  fclose(out);
  fclose(err);
  run.out = Read(outText);
  run.err = Read(errText);
  fs::remove(outText);
  fs::remove(errText);
  return run;
}

}  // namespace packtest
