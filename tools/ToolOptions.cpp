#include "tools/ToolOptions.h"

#include <cstdio>

#include "platform/Version.h"
#include "tools/ToolText.h"

CommonOption ReadCommonOption(const std::string& argument) {
  if (argument == "-h" || argument == "--help") return CommonOption::kHelp;
  if (argument == "-V" || argument == "--version") return CommonOption::kVersion;
  if (argument == "-q" || argument == "--quiet") return CommonOption::kQuiet;
  if (argument == "-v" || argument == "--verbose") return CommonOption::kVerbose;
  return CommonOption::kNone;
}

bool SetVerbosity(CommonOption option, Verbosity& verbosity, std::string& error) {
  const Verbosity wanted = option == CommonOption::kQuiet ? Verbosity::kQuiet : Verbosity::kVerbose;
  if (verbosity != Verbosity::kNormal && verbosity != wanted) {
    error = "--quiet and --verbose go against each other";
    return false;
  }
  verbosity = wanted;
  return true;
}

void PrintVersion(const char* tool, FILE* out) {
  PrintText(out, std::string(tool) + " " + TarnVersionText() + "\n");
}

int UsageError(const char* tool, const std::string& error, FILE* err) {
  PrintText(err, std::string(tool) + ": " + error + " (try --help)\n");
  return 2;
}
