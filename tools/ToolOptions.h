#pragma once

#include <cstdio>
#include <string>

// The options every tool takes, read one way in all of them, and the forms
// of what they print for them.

enum class Verbosity { kQuiet, kNormal, kVerbose };

// What an argument shared by every tool asks for.
enum class CommonOption {
  kNone,     // not one of them: the tool's own argument
  kHelp,     // -h, --help
  kVersion,  // -V, --version
  kQuiet,    // -q, --quiet
  kVerbose,  // -v, --verbose
};
CommonOption ReadCommonOption(const std::string& argument);

// Applies -q or -v to `verbosity`; false, with `error`, when the other was
// given already.
bool SetVerbosity(CommonOption option, Verbosity& verbosity, std::string& error);

// "tarn-pack 1.024" on standard output.
void PrintVersion(const char* tool, FILE* out = stdout);

// One line on standard error, "TOOL: ERROR (try --help)"; returns 2, a
// usage error's exit code.
int UsageError(const char* tool, const std::string& error, FILE* err = stderr);
