#include "core/LaunchOptions.h"

#include <vector>

#include "core/AsciiCase.h"

const char kLaunchSwitches[] =
    "/check: check the update and change nothing\n"
    "/quiet: no window and no messages\n"
    "/progress \\\\.\\pipe\\NAME: write the progress to that pipe\n"
    "/wait PID: wait for that process to end first";

namespace {

// The longest name Windows takes for a pipe, prefix included.
constexpr size_t kLongestPipeName = 256;
const char kPipePrefix[] = "\\\\.\\pipe\\";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The program's name ends at the first space or tab outside quotes, and
// takes no backslash rules; each word after it follows the C runtime's.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  bool quoted = false;
  while (at < line.size() && (quoted || !IsSpace(line[at]))) {
    if (line[at] == '"') quoted = !quoted;
    ++at;
  }
  while (true) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    if (at >= line.size()) break;
    std::string word;
    quoted = false;
    while (at < line.size() && (quoted || !IsSpace(line[at]))) {
      size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          // "" inside quotes is one quote, as the runtime takes it.
          word += '"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        word.append(backslashes, '\\');
        if (backslashes == 0) word += line[at++];
      }
    }
    words.push_back(word);
  }
  return words;
}

// Only a pipe on this machine: an elevated program must never write into a
// file, a device or another machine's pipe that a caller names.
bool IsLocalPipeName(const std::string& value) {
  const size_t prefix = sizeof kPipePrefix - 1;
  if (value.size() <= prefix || value.size() > kLongestPipeName) return false;
  if (!AsciiEqualsIgnoreCase(value.substr(0, prefix).c_str(), kPipePrefix)) return false;
  for (size_t i = prefix; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '/') return false;
  }
  return true;
}

bool ParseProcessId(const std::string& value, uint32_t& id) {
  if (value.empty() || value.size() > 10) return false;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number == 0 || number > 0xFFFFFFFFu) return false;
  id = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

LaunchOptions ParseLaunchOptions(const std::string& commandLine) {
  LaunchOptions options;
  const std::vector<std::string> words = Words(commandLine);
  bool seenCheck = false, seenQuiet = false, seenProgress = false, seenWait = false;
  const auto refuse = [&](const std::string& why) {
    LaunchOptions refused;
    refused.refusal = why;
    // A launcher that asked for silence gets it even for a line it got wrong.
    for (const std::string& word : words)
      if (AsciiEqualsIgnoreCase(word.c_str(), "/quiet")) refused.quiet = true;
    return refused;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const char* name = word.c_str();
    bool* seen = nullptr;
    if (AsciiEqualsIgnoreCase(name, "/check")) seen = &seenCheck;
    else if (AsciiEqualsIgnoreCase(name, "/quiet")) seen = &seenQuiet;
    else if (AsciiEqualsIgnoreCase(name, "/progress")) seen = &seenProgress;
    else if (AsciiEqualsIgnoreCase(name, "/wait")) seen = &seenWait;
    else return refuse("The updater does not take '" + word + "'.");
    if (*seen) return refuse("'" + word + "' is given more than once.");
    *seen = true;
    if (seen == &seenCheck) {
      options.check = true;
    } else if (seen == &seenQuiet) {
      options.quiet = true;
    } else if (i + 1 >= words.size()) {
      return refuse("'" + word + "' needs a value after it.");
    } else if (seen == &seenProgress) {
      const std::string& value = words[++i];
      if (!IsLocalPipeName(value))
        return refuse("'" + value + "' is not a pipe on this computer (\\\\.\\pipe\\NAME).");
      options.progressPipe = value;
    } else {
      const std::string& value = words[++i];
      if (!ParseProcessId(value, options.waitProcess))
        return refuse("'" + value + "' is not a process number.");
    }
  }
  return options;
}
