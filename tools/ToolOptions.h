#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The options every tool takes, read one way in all of them, and the forms
// of what they print for them.

enum class Verbosity { kQuiet, kNormal, kVerbose };

// One of a tool's own options. One with a value comes as "--name VALUE" or
// "--name=VALUE"; a flag alone, `set` then given an empty value. `set`
// returns false with `error` for a value it cannot use.
struct ToolOption {
  const char* name;
  bool takesValue;
  std::function<bool(const std::string& value, std::string& error)> set;
};

// What a tool is and what its command line is read into.
struct CommandLine {
  const char* tool;   // "tarn-pack", as its messages begin
  const char* usage;  // the text -h prints
  std::vector<ToolOption> options;
  FILE* out = stdout;
  FILE* err = stderr;
};

// Reads `arguments` (without the program's name): -h, -V, -q and -v, the
// tool's own options, and everything else, or all after "--", as
// `operands`. Returns -1 when the tool is to go on; otherwise the exit code,
// 0 after the help or the version, 2 after a usage error's one line.
int ReadCommandLine(const CommandLine& line, const std::vector<std::string>& arguments,
                    Verbosity& verbosity, std::vector<std::string>& operands);

// "tarn-pack 1.024" on standard output.
void PrintVersion(const char* tool, FILE* out = stdout);

// One line on standard error, "TOOL: ERROR (try --help)"; returns 2, a
// usage error's exit code.
int UsageError(const char* tool, const std::string& error, FILE* err = stderr);
