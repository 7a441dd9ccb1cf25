// tarn-patch oldfile newfile patchfile: applies a patch (BSDIFF40 or TARNZ1) exactly as
// the updater does, so publishers can check a patch before shipping it.
#include <cstdio>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "tools/ToolText.h"

namespace {

int Run(const std::string& program, const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) {
    // Through the engine's message buffer, which has always cut the line at
    // this length.
    char usage[2048];
    snprintf(usage, sizeof usage, "usage: %s oldfile newfile patchfile\n", program.c_str());
    PrintText(stdout, usage);
    return 1;
  }
  std::string diagnostic;
  const bool applied = ApplyPatchFiles(arguments[0].c_str(), arguments[1].c_str(),
                                       arguments[2].c_str(), &diagnostic);
  PrintText(stdout, diagnostic);
  return applied ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromWide(argc, argv, arguments, error)) {
    PrintText(stdout, "tarn-patch: " + error + "\n");
    return 1;
  }
  return Run(ProgramName(argc > 0 ? argv[0] : nullptr), arguments);
}
#else
int main(int argc, char** argv) {
  return Run(argc > 0 ? argv[0] : "", std::vector<std::string>(argv + (argc > 0), argv + argc));
}
#endif
