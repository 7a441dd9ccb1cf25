/*
 * Reads a tool's command line in one pass, left to right, and prints the one-line forms that go
 * with it. The options shared by the tools are tried first, then the tool's own table, whose
 * setters run as soon as their options are met. An early end comes back as an exit code, and what
 * was set before it stays set.
 */
#include "tools/ToolOptions.h"

#include <cstdio>

#include "platform/Version.h"
#include "tools/ToolText.h"

namespace {

// Applies -q or -v; false, with `error`, when the other was given already.
bool SetVerbosity(Verbosity wanted, Verbosity& verbosity, std::string& error) {
  // The same option given twice is no conflict, only the opposite one. A level the caller passed
  // in counts as given too.
  if (verbosity != Verbosity::kNormal && verbosity != wanted) {
    error = "--quiet and --verbose go against each other";
    return false;
  }
  verbosity = wanted;
  return true;
}

}  // namespace

int ReadCommandLine(const CommandLine& line, const std::vector<std::string>& arguments,
                    Verbosity& verbosity, std::vector<std::string>& operands) {
  std::string error;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "-" alone is an operand, as other tools take it.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      // The help ends the reading here: a wrong argument before it is reported instead, one after
      // it is never looked at.
      PrintText(line.out, line.usage);
      return 0;
    }
    if (argument == "-V" || argument == "--version") {
      PrintVersion(line.tool, line.out);
      return 0;
    }
    const bool quiet = argument == "-q" || argument == "--quiet";
    if (quiet || argument == "-v" || argument == "--verbose") {
      if (!SetVerbosity(quiet ? Verbosity::kQuiet : Verbosity::kVerbose, verbosity, error))
        return UsageError(line.tool, error, line.err);
      continue;
    }
    // Only the first '=' divides: "--name=a=b" gives the name "--name" and the value "a=b".
    // Without one, npos makes the name the whole argument.
    const size_t equals = argument.compare(0, 2, "--") == 0 ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    const ToolOption* known = nullptr;
    if (argument.compare(0, 2, "--") == 0)
      for (const ToolOption& candidate : line.options)
        if (name == candidate.name) known = &candidate;
    if (known == nullptr)
      return UsageError(line.tool, "unknown option '" + DisplayPath(name) + "'", line.err);
    std::string value;
    if (!known->takesValue) {
      if (equals != std::string::npos)
        return UsageError(line.tool, name + " takes no value", line.err);
    } else if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is the value whatever it looks like, even "--" or "-q", and the loop
      // then passes over it.
      value = arguments[++i];
    } else {
      return UsageError(line.tool, name + " needs a value", line.err);
    }
    if (!known->set(value, error)) return UsageError(line.tool, error, line.err);
  }
  return -1;
}

void PrintVersion(const char* tool, FILE* out) {
  PrintText(out, std::string(tool) + " " + TarnVersionText() + "\n");
}

int UsageError(const char* tool, const std::string& error, FILE* err) {
  PrintText(err, std::string(tool) + ": " + error + " (try --help)\n");
  return 2;
}
