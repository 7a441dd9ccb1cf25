// tarn-patch [options] oldfile newfile patchfile: applies a patch (BSDIFF40 or TARNZ1) exactly as
// the updater does, so publishers can check a patch before shipping it.
#include <cstdio>
#include <string>
#include <vector>

#include "patch/ApplyPatch.h"
#include "tools/ToolOptions.h"
#include "tools/ToolText.h"

namespace {

// Either entry point, wide on Windows and narrow elsewhere, gathers the arguments as strings for
// Run, which parses them, has the patch engine do the work and turns its result into the exit
// code.
const char kPatchUsage[] =
    "usage: tarn-patch [options] OLDFILE NEWFILE PATCHFILE\n"
    "\n"
    "Applies PATCHFILE (BSDIFF40 or TARNZ1) to OLDFILE and writes NEWFILE, exactly\n"
    "as the updater does, so that a patch can be checked before it ships.\n"
    "\n"
    "options:\n"
    "  -q, --quiet    print errors only\n"
    "  -v, --verbose  also say which file was made\n"
    "  -h, --help     this text\n"
    "  -V, --version  the tool's name and version\n";

int Run(const std::vector<std::string>& arguments) {
  Verbosity verbosity = Verbosity::kNormal;
  std::vector<std::string> files;
  const int exitCode =
      ReadCommandLine({"tarn-patch", kPatchUsage, {}}, arguments, verbosity, files);
  // Only a negative result lets the run go on; zero or above is itself the exit code, returned
  // before any patching.
  if (exitCode >= 0) return exitCode;
  if (files.size() != 3)
    return UsageError("tarn-patch", "needs OLDFILE NEWFILE PATCHFILE, " +
                                        std::to_string(files.size()) + " given");
  // Printed after a failure even under --quiet, after a success only without it.
  std::string diagnostic;
  const bool applied =
      ApplyPatchFiles(files[0].c_str(), files[1].c_str(), files[2].c_str(), &diagnostic);
  // The engine's own words, on the stream they have always gone to.
  if (!applied || verbosity != Verbosity::kQuiet) PrintText(stdout, diagnostic);
  if (applied && verbosity == Verbosity::kVerbose)
    PrintText(stdout, "tarn-patch: " + DisplayPath(files[1]) + " made from " +
                          DisplayPath(files[0]) + "\n");
  return applied ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromWide(argc, argv, arguments, error)) {
    PrintText(stderr, "tarn-patch: " + error + "\n");
    // Distinct from the 1 that Run returns for a patch that did not apply.
    return 2;
  }
  return Run(arguments);
}
#else
int main(int argc, char** argv) {
  // Skips the program's name; with argc 0 the offset is 0 too, so the range is empty instead of
  // starting past its end.
  return Run(std::vector<std::string>(argv + (argc > 0), argv + argc));
}
#endif
