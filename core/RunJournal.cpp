/*
 * Turns a run's changes into journal lines and reads such lines back, and does the same for the
 * short record the machine keeps of a run. Rollback writes a header naming the run, then a line
 * for each change, and at the end a finished mark. ParseJournal reverses this: it checks the
 * header, hands the change lines to ParseLine and keeps those that pass. The writers and the
 * parsers share the words and the field order, so a change to one side needs the same change on
 * the other.
 */
#include "core/RunJournal.h"

#include <cstdlib>
#include <cstring>

#include <sodium/randombytes.h>

#include "core/TargetPath.h"

namespace {

// The older form named no run: no run's record can vouch for it.
const char kUnrecordedHeader[] = "Tarn Updater journal 1";
const char kHeader[] = "Tarn Updater journal 2 ";
constexpr size_t kRunIdDigits = 32;
const char kFinished[] = "finished";
const char kWithdrawn[] = "withdrawn";

// Twenty digits are as many as the largest 64-bit value has. A larger number of that length still
// passes, and strtoull then gives the largest value instead of wrapping round.
bool IsDigits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The text must be longer than the ending, so ".old" alone does not count as ending in ".old".
bool EndsWith(const std::string& text, const char* end) {
  const size_t size = strlen(end);
  return text.size() > size && text.compare(text.size() - size, size, end) == 0;
}

// The next field up to a space; false when there is none.
bool TakeField(std::string& rest, std::string& field) {
  const size_t space = rest.find(' ');
  if (space == std::string::npos) return false;
  field = rest.substr(0, space);
  rest.erase(0, space + 1);
  return true;
}

bool TakeNumber(std::string& rest, uint64_t& number) {
  std::string field;
  if (!TakeField(rest, field) || !IsDigits(field)) return false;
  number = strtoull(field.c_str(), nullptr, 10);
  return true;
}

// A working file is a result beside its target, or one in the undo folder.
bool IsWorkingPath(const std::string& path) {
  const std::string prefix = std::string(kUndoFolder) + "\\";
  if (path.compare(0, prefix.size(), prefix) == 0) return IsUndoName(path.substr(prefix.size()));
  return (EndsWith(path, ".patched") || EndsWith(path, ".partial") || EndsWith(path, ".copying")) &&
         TargetPathProblem(path.c_str()) == nullptr;
}

// The path comes last and is taken whole, so it may hold spaces: "keep 1.old 120 99 data\my
// file.txt" gives backup "1.old", size 120, last write 99 and path "data\my file.txt". On false,
// `entry` may be half filled and must be dropped.
bool ParseLine(const std::string& line, JournalEntry& entry) {
  std::string rest = line, word;
  if (!TakeField(rest, word)) return false;
  if (word == "keep") {
    entry.kind = JournalEntry::Kept;
    if (!TakeField(rest, entry.backup) || !IsUndoName(entry.backup) ||
        !TakeNumber(rest, entry.stamp.size) || !TakeNumber(rest, entry.stamp.lastWrite))
      return false;
  } else if (word == "file") {
    entry.kind = JournalEntry::MadeFile;
    if (!TakeNumber(rest, entry.stamp.size) || !TakeNumber(rest, entry.stamp.lastWrite))
      return false;
  } else if (word == "folder") {
    entry.kind = JournalEntry::MadeFolder;
  } else if (word == "work") {
    entry.kind = JournalEntry::Working;
    entry.path = rest;
    // Returns before the target rule below, which refuses the undo folder's name and so would
    // refuse a working file there.
    return IsWorkingPath(rest);
  } else {
    return false;
  }
  entry.path = rest;
  return TargetPathProblem(rest.c_str()) == nullptr;
}

}  // namespace

bool IsUndoName(const std::string& name) {
  for (const char* end : {".old", ".new"}) {
    // EndsWith comes first: it ensures more than four characters, so the subtraction cannot wrap.
    // Thirteen characters leave nine digits before the ending.
    if (EndsWith(name, end) && IsDigits(name.substr(0, name.size() - 4)) && name.size() <= 13)
      return true;
  }
  return false;
}

std::string NewRunId() {
  unsigned char bytes[kRunIdDigits / 2];
  randombytes_buf(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string id;
  // High half first: the byte 0xa7 becomes "a7", so 16 bytes give the 32 digits IsRunId asks for.
  for (unsigned char byte : bytes) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 15];
  }
  return id;
}

bool IsRunId(const std::string& text) {
  if (text.size() != kRunIdDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string JournalName(unsigned n) {
  return n == 0 ? std::string(kJournalName) : std::string(kJournalName) + "." + std::to_string(n);
}

bool IsJournalName(const std::string& name) {
  if (name == kJournalName) return true;
  const std::string prefix = std::string(kJournalName) + ".";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // Three digits at most keep the name in the old 8.3 form, as the folder's is.
  const std::string digits = name.substr(prefix.size());
  // Allows 1 to 999, the numbers BeginRun can reach. Without a leading zero each number has one
  // spelling: "journal.1" passes, "journal.01" does not.
  return IsDigits(digits) && digits.size() <= 3 && digits[0] != '0';
}

std::string RunRecordText(const std::string& run, const std::string& journalName) {
  return run + " " + journalName;
}

// Both outputs may be set even when this returns false, so a caller must not use them then;
// Recover clears `run` for that reason.
bool ParseRunRecord(const std::string& text, std::string& run, std::string& journalName) {
  const size_t space = text.find(' ');
  if (space == std::string::npos) return false;
  run = text.substr(0, space);
  journalName = text.substr(space + 1);
  return IsRunId(run) && IsJournalName(journalName);
}

std::string JournalHeader(const std::string& run) { return std::string(kHeader) + run + "\n"; }

std::string JournalFinishedLine() { return std::string(kFinished) + "\n"; }

std::string JournalWithdrawnLine() { return std::string(kWithdrawn) + "\n"; }

std::string JournalLine(const JournalEntry& entry) {
  const std::string stamp =
      std::to_string(entry.stamp.size) + " " + std::to_string(entry.stamp.lastWrite) + " ";
  switch (entry.kind) {
    case JournalEntry::Kept:
      return "keep " + entry.backup + " " + stamp + entry.path + "\n";
    case JournalEntry::MadeFile:
      return "file " + stamp + entry.path + "\n";
    case JournalEntry::MadeFolder:
      return "folder " + entry.path + "\n";
    case JournalEntry::Working:
      return "work " + entry.path + "\n";
  }
  return std::string();
}

ReadJournal ParseJournal(const std::string& text) {
  ReadJournal journal;
  size_t at = 0;
  bool first = true;
  bool lastTaken = false;  // the line before was a change, taken
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      ++journal.refused;  // cut short by a kill
      break;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      first = false;
      const size_t headerSize = sizeof kHeader - 1;
      // A line shorter than the header compares unequal, so substr is not reached with a start
      // past its end.
      if (line.compare(0, headerSize, kHeader) == 0 && IsRunId(line.substr(headerSize)))
        journal.run = line.substr(headerSize);
      else if (line != kUnrecordedHeader)
        return ReadJournal();
      journal.valid = true;
      continue;
    }
    if (line == kFinished) {
      journal.finished = true;
      continue;
    }
    // Withdraws the change read last: one refused is not taken back again.
    if (line == kWithdrawn) {
      // Takes back one change at most. After a taken line, a refused line and "withdrawn", the
      // taken one stays, since the withdrawal was meant for the refused one.
      if (lastTaken && !journal.entries.empty()) journal.entries.pop_back();
      lastTaken = false;
      continue;
    }
    JournalEntry entry;
    lastTaken = ParseLine(line, entry);
    if (lastTaken)
      journal.entries.push_back(entry);
    else
      ++journal.refused;
  }
  return journal;
}
