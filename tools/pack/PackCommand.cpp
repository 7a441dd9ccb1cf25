/*
 * Turns tarn-pack's arguments into a PackOptions and hands it to Pack, or sends a key request to
 * RunNewKey. RunPackCommand looks for --new-key in first place, then builds the reader's option
 * list from kOptions, so that ReadCommandLine calls one setter for each option it meets. A setter
 * checks its own value and returns false with a message in `error` to refuse it. Rules that span
 * several options are checked after the whole line is read, so the order of the options does not
 * matter. The folders come last, sorted into old, new and output by their position.
 */
#include "tools/pack/PackCommand.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/ToolOptions.h"
#include "tools/ToolText.h"
#include "tools/pack/KeyFile.h"
#include "tools/pack/NameRule.h"

// The extern declaration in PackCommand.h gives this array external linkage; a const at namespace
// scope would otherwise be private to its source file. The limits told here (40 characters,
// 4294967295, the K, M and G suffixes) are enforced by the setters below, so change both together.
const char kPackUsage[] =
    "usage: tarn-pack [options] OLD_DIR... NEW_DIR OUT_DIR\n"
    "       tarn-pack --new-key FILE\n"
    "\n"
    "Compares game folders and writes to OUT_DIR (absent or empty) an update ready\n"
    "to ship: TarnUpdater.exe, Loc.xml, UpdaterScript.xml, patches\\ and files\\.\n"
    "It brings any of the old releases (OLD_DIR..., oldest first) to NEW_DIR: a\n"
    "patch from each content a file has in them, shared by the releases that\n"
    "have that content, or the whole file where that is smaller or a release\n"
    "lacks the file.\n"
    "Changed files are patched (or shipped whole when a patch is not smaller or\n"
    "there is not the memory to make one), new files copied, the copies creating\n"
    "the folders they need; every copy carries the shipped file's crc, every patch\n"
    "is checked with the updater's engine. Files of OLD_DIR that NEW_DIR lacks are\n"
    "deleted from the installation (folders they leave empty stay).\n"
    "\n"
    "options:\n"
    "  --language NAME        the script's <language id=\"NAME\"/>\n"
    "  --delete-appdata PATH  also delete PATH from the game's application-data\n"
    "                         folder (repeatable)\n"
    "  --updater FILE         the TarnUpdater.exe to ship (default: beside tarn-pack)\n"
    "  --loc FILE             the Loc.xml to ship (default: beside tarn-pack)\n"
    "  --full-files           also ship every patched file whole (files\\), for\n"
    "                         installed copies that are neither version\n"
    "  --full-files-above SIZE  the same, for patched files whose new version has\n"
    "                         at least SIZE bytes (a number, or with K, M or G\n"
    "                         for KiB, MiB, GiB)\n"
    "  --keep-removed         leave installed the files NEW_DIR no longer has (for\n"
    "                         games whose players add files of their own)\n"
    "  --release NAME         the release the update brings (with --order), e.g. 1.3:\n"
    "                         1 to 40 printable ASCII characters\n"
    "  --order N              its place among the releases, a number from 0 to\n"
    "                         4294967295 that grows with each release; a signed\n"
    "                         package of a lower order than the installed release\n"
    "                         is refused by the updater\n"
    "  --report FILE          also write a JSON report: every file with its action,\n"
    "                         the old releases it brings, its bytes and time, and\n"
    "                         the totals for each old release\n"
    "  --jobs N               pack at most N files at once (default: one per core;\n"
    "                         fewer when their memory would exceed three quarters\n"
    "                         of the free memory); the update is the same for any N\n"
    "  --format zstd|bsdiff40 the format of the patches (default: zstd, smaller and\n"
    "                         faster to apply; bsdiff40 for updaters before it)\n"
    "  --sign FILE            sign the update with the private key in FILE: the\n"
    "                         script gets the shipped files' SHA-256, its signature\n"
    "                         goes beside it (UpdaterScript.sig), and the package's\n"
    "                         TarnUpdater.exe gets the public key, after which it\n"
    "                         runs only a script signed with that key. The updater\n"
    "                         must not be Authenticode-signed yet: sign the packed one\n"
    "  --new-key FILE         alone: make a key pair, the private key in FILE (for\n"
    "                         its owner alone; keep it secret and backed up), the\n"
    "                         public key in FILE.pub; neither is ever overwritten\n"
    "  --dry-run              print each file's action and the package's size,\n"
    "                         estimated from the files' sizes, without making a\n"
    "                         patch or writing anything\n"
    "  --json                 one JSON object per line on standard output instead of\n"
    "                         the text: progress, each file's result, warnings,\n"
    "                         errors and the summary (see docs/publishing.md)\n"
    "  -q, --quiet            print errors only\n"
    "  -v, --verbose          also print each file's decision: unchanged, patched\n"
    "                         (from which releases), whole, copied or deleted\n"
    "  -h, --help             this text\n"
    "  -V, --version          the tool's name and version\n";

namespace {

using Setter = bool (*)(PackOptions&, const std::string& value, std::string& error);

// True for one or more characters from '!' (0x21) to '~' (0x7e). A space fails, and so does each
// byte of a non-ASCII UTF-8 character, since the cast puts it at 0x80 or above.
bool PlainWord(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

bool SetLanguage(PackOptions& options, const std::string& value, std::string& error) {
  // A non-empty string can stand for "already given" because PlainWord refuses an empty value
  // below.
  if (!options.language.empty()) {
    error = "--language given twice";
    return false;
  }
  // Loc.xml's language names are matched as ASCII words.
  if (!PlainWord(value)) {
    error = "--language takes a plain ASCII word, not '" + DisplayPath(value) + "'";
    return false;
  }
  options.language = value;
  return true;
}

bool AddDeleteAppData(PackOptions& options, const std::string& value, std::string& error) {
  // PackNameProblem refuses any backslash, so the path is first brought to '/' and only then
  // checked; ScriptPath turns it back for the script. Either separator is thus accepted: Saves/old
  // and Saves\old are both stored as Saves\old.
  std::string relative = value;
  for (char& c : relative)
    if (c == '\\') c = '/';
  if (const char* problem = PackNameProblem(relative)) {
    error = "--delete-appdata '" + DisplayPath(value) + "' cannot be a target of the updater: it " +
            problem;
    return false;
  }
  options.deleteAppData.push_back(ScriptPath(relative));
  return true;
}

// Both full-file options end here, so giving one after the other is refused just like giving one
// twice.
bool SetFullFilesFrom(PackOptions& options, uint64_t from, std::string& error) {
  if (options.fullFilesFrom) {
    error = "--full-files and --full-files-above given more than once";
    return false;
  }
  options.fullFilesFrom = from;
  return true;
}

// A threshold of 0 takes in every patched file, as no size is below it.
bool SetFullFiles(PackOptions& options, const std::string&, std::string& error) {
  return SetFullFilesFrom(options, 0, error);
}

// Reads digits and then at most one suffix letter. "64M" gives number 64 and shift 20, so 67108864
// bytes; "1.5G" is refused, because what follows the digits is ".5G".
bool SetFullFilesAbove(PackOptions& options, const std::string& value, std::string& error) {
  size_t digits = 0;
  uint64_t number = 0;
  bool tooLarge = false;
  for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
    // Tested before the multiplication, so that number * 10 + 9 still fits in 64 bits. The loop
    // runs on after an overflow, since `digits` must reach the end of the number for the suffix to
    // be cut off correctly.
    if (number > (UINT64_MAX - 9) / 10) tooLarge = true;
    number = number * 10 + static_cast<uint64_t>(value[digits] - '0');
  }
  const std::string suffix = value.substr(digits);
  // Stays -1 for an unknown suffix.
  int shift = -1;
  if (suffix.empty()) shift = 0;
  else if (suffix == "K" || suffix == "k") shift = 10;
  else if (suffix == "M" || suffix == "m") shift = 20;
  else if (suffix == "G" || suffix == "g") shift = 30;
  // The test for a negative shift has to come before the last one, which shifts by it. That last
  // test keeps number << shift from losing high bits: with G the largest number accepted is
  // 17179869183.
  if (digits == 0 || shift < 0 || tooLarge || number > (UINT64_MAX >> shift)) {
    error = "--full-files-above takes a size in bytes, or with K, M or G, not '" +
            DisplayPath(value) + "'";
    return false;
  }
  return SetFullFilesFrom(options, number << shift, error);
}

// Whether --dry-run goes with --json or --report is left to RunPackCommand, which knows all the
// options by then.
bool SetDryRun(PackOptions& options, const std::string&, std::string&) {
  options.dryRun = true;
  return true;
}

bool SetJson(PackOptions& options, const std::string&, std::string&) {
  options.json = true;
  return true;
}

bool SetKeepRemoved(PackOptions& options, const std::string&, std::string&) {
  options.keepRemoved = true;
  return true;
}

bool SetJobs(PackOptions& options, const std::string& value, std::string& error) {
  unsigned jobs = 0;
  // Four characters at most give the upper limit of 9999 and keep the sum far inside an unsigned.
  // A longer text may wrap in the loop, but `valid` is already false then. Leading zeros count as
  // characters: "0008" is 8, "00008" is refused.
  bool valid = !value.empty() && value.size() <= 4;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    else jobs = jobs * 10 + unsigned(c - '0');
  }
  // Zero passes the digit check and is refused here.
  if (!valid || jobs == 0) {
    error = "--jobs takes a number of files to pack at once, from 1 to 9999, not '" +
            DisplayPath(value) + "'";
    return false;
  }
  options.jobs = jobs;
  return true;
}

bool SetFormat(PackOptions& options, const std::string& value, std::string& error) {
  // The parser writes straight into options.format, so nothing is left to store on success.
  if (patchwriter::ParsePatchFormat(value, options.format)) return true;
  error = "--format takes zstd or bsdiff40, not '" + DisplayPath(value) + "'";
  return false;
}

// The release's name is shown to players and kept in the registry: short,
// printable ASCII, with no space at either end.
bool SetRelease(PackOptions& options, const std::string& value, std::string& error) {
  // The test for an empty value comes first because front() and back() need at least one
  // character. Spaces inside the name are allowed, so "Spring 1.3" passes.
  bool valid = !value.empty() && value.size() <= 40 && value.front() != ' ' && value.back() != ' ';
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) valid = false;
  if (!valid) {
    error = "--release takes 1 to 40 printable ASCII characters, not '" + DisplayPath(value) + "'";
    return false;
  }
  // --release and --order fill the same ScriptRelease, and whichever comes first creates it.
  if (!options.release) options.release = ScriptRelease();
  // The name tells a repeat, not the presence of the release, which an earlier --order may have
  // created. An empty name means "not given yet", since the check above lets none through.
  if (!options.release->name.empty()) {
    error = "--release given twice";
    return false;
  }
  options.release->name = value;
  return true;
}

// Orders given twice are caught by the flag beside the number.
bool SetOrder(PackOptions& options, const std::string& value, std::string& error) {
  uint64_t order = 0;
  // Ten digits are enough for 4294967295, and the largest ten-digit number, 9999999999, fits
  // easily in 64 bits, so the comparison with UINT32_MAX below is exact.
  bool valid = !value.empty() && value.size() <= 10;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    else order = order * 10 + uint64_t(c - '0');
  }
  if (!valid || order > UINT32_MAX) {
    error = "--order takes a number from 0 to 4294967295, not '" + DisplayPath(value) + "'";
    return false;
  }
  if (!options.release) options.release = ScriptRelease();
  // The order itself cannot tell whether it was given, because 0 is a valid one.
  if (options.orderGiven) {
    error = "--order given twice";
    return false;
  }
  options.orderGiven = true;
  options.release->order = uint32_t(order);
  return true;
}

bool SetReport(PackOptions& options, const std::string& value, std::string& error) {
  if (!options.report.empty()) {
    error = "--report given twice";
    return false;
  }
  // Refusing an empty name lets an empty options.report mean "no report", which the repeat check
  // above and the --dry-run check in RunPackCommand rely on.
  if (value.empty()) {
    error = "--report needs a file name";
    return false;
  }
  options.report = value;
  return true;
}

// A repeat is not refused here or in SetLoc: the last value given counts.
bool SetUpdater(PackOptions& options, const std::string& value, std::string&) {
  options.updater = value;
  return true;
}

bool SetLoc(PackOptions& options, const std::string& value, std::string&) {
  options.loc = value;
  return true;
}

bool SetSign(PackOptions& options, const std::string& value, std::string& error) {
  if (!options.signingKey.empty()) {
    error = "--sign given twice";
    return false;
  }
  // Keeps an empty signingKey free to mean that --sign was not given. The key file itself is not
  // opened at this point.
  if (value.empty()) {
    error = "--sign needs a key file";
    return false;
  }
  options.signingKey = value;
  return true;
}

// Reached through kOptions when --new-key comes after another argument; RunPackCommand deals with
// it in first place before the table is used.
bool RefuseNewKey(PackOptions&, const std::string&, std::string& error) {
  error = "--new-key FILE stands alone, without folders or other options";
  return false;
}

// tarn-pack's own options, each setting what it asks for in PackOptions.
struct KnownOption {
  const char* name;
  // The setters of options without a value ignore their `value` argument.
  bool takesValue;
  Setter set;
};
// A new option needs its row here, its setter above and its lines in kPackUsage.
const KnownOption kOptions[] = {
    {"--language", true, SetLanguage},
    {"--delete-appdata", true, AddDeleteAppData},
    {"--updater", true, SetUpdater},
    {"--loc", true, SetLoc},
    {"--full-files", false, SetFullFiles},
    {"--full-files-above", true, SetFullFilesAbove},
    {"--keep-removed", false, SetKeepRemoved},
    {"--dry-run", false, SetDryRun},
    {"--json", false, SetJson},
    {"--jobs", true, SetJobs},
    {"--format", true, SetFormat},
    {"--sign", true, SetSign},
    {"--release", true, SetRelease},
    {"--order", true, SetOrder},
    {"--report", true, SetReport},
    {"--new-key", true, RefuseNewKey},
};

int UsageError(const PackEnvironment& environment, const std::string& error) {
  return UsageError("tarn-pack", error, environment.err);
}

}  // namespace

// Key requests are settled first, then the options are read, then their combinations checked; Pack
// runs only when all of that has passed, and its result is the exit code.
int RunPackCommand(const std::vector<std::string>& arguments, const PackEnvironment& environment) {
  PackOptions options;
  std::vector<std::string> folders;
  // --new-key FILE (or --new-key=FILE) is a command of its own.
  if (!arguments.empty() && arguments[0].compare(0, 9, "--new-key") == 0 &&
      (arguments[0].size() == 9 || arguments[0][9] == '=')) {
    // The name starts at index 10, past "--new-key=". With nothing after the '=' the size is
    // exactly 10, and the error below asks for a file name.
    if (arguments[0].size() > 10 && arguments.size() == 1)
      return RunNewKey(arguments[0].substr(10), environment.out, environment.err);
    if (arguments[0].size() == 9 && arguments.size() == 2 && !arguments[1].empty())
      return RunNewKey(arguments[1], environment.out, environment.err);
    // Picks the message: a file was named but something else came with it, or no file was named at
    // all.
    const bool named =
        arguments[0].size() > 10 || (arguments.size() > 1 && !arguments[1].empty());
    return UsageError(environment, named ? "--new-key FILE stands alone, without folders or "
                                           "other options"
                                         : "--new-key needs a file name");
  }
  CommandLine line{"tarn-pack", kPackUsage, {}, environment.out, environment.err};
  // The lambdas hold references to the local `options` and to the rows of kOptions, so `line` must
  // not be used after this function returns.
  for (const KnownOption& known : kOptions)
    line.options.push_back({known.name, known.takesValue,
                            [&options, &known](const std::string& value, std::string& error) {
                              return known.set(options, value, error);
                            }});
  // A negative code means go on; any other ends the run with that code.
  const int exitCode = ReadCommandLine(line, arguments, options.verbosity, folders);
  if (exitCode >= 0) return exitCode;
  if (folders.size() < 3)
    return UsageError(environment, "at least three folders are needed: OLD_DIR... NEW_DIR OUT_DIR");
  // Either option creates the release, so one that lacks its name or its order shows that only the
  // other was given.
  if (options.release && (options.release->name.empty() || !options.orderGiven))
    return UsageError(environment, "--release and --order go together");
  if (options.dryRun && !options.report.empty())
    return UsageError(environment, "--dry-run writes nothing, so no --report");
  if (options.dryRun && options.json)
    return UsageError(environment, "--json shows a real pack, not --dry-run");
  // The count checked above guarantees at least one old folder. For A B C OUT, oldDirs is A and B,
  // newDir is C and outDir is OUT.
  options.oldDirs.assign(folders.begin(), folders.end() - 2);
  options.newDir = folders[folders.size() - 2];
  options.outDir = folders.back();
  return Pack(options, environment);
}
