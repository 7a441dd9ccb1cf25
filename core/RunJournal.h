#pragma once

#include <string>
#include <vector>

#include "core/FileSystem.h"

// The updater's own folder inside the install folder: the journal of the
// run and the old content of what it replaces or deletes. A name that fits
// the old 8.3 form, so that no second, short name reaches it, and one the
// target rule refuses, so that no game ships it.
constexpr char kUndoFolder[] = "TARNUNDO";
// The journal's usual name; a run whose undo folder holds a journal it did
// not record writes its own as "journal.1", "journal.2" and so on, and the
// record says which.
constexpr char kJournalName[] = "journal";

// One change a run is about to make in the install folder. Paths are
// relative to the install folder.
struct JournalEntry {
  enum Kind {
    Kept,        // `path`'s old content is set aside as `backup` in the undo folder
    MadeFile,    // a file put at `path` where none was, with `stamp`
    MadeFolder,  // a folder made at `path`
    Working,     // a working file of the run's own (a result before it is put in place)
  };
  Kind kind = Kept;
  std::string path;
  std::string backup;  // Kept only: a name of the undo folder
  FileStamp stamp;     // Kept: the old file's; MadeFile: the new file's
};

struct ReadJournal {
  bool valid = false;     // it begins as a journal does
  // The identifier of the run that wrote it; empty for the older form,
  // which no run recorded.
  std::string run;
  bool finished = false;  // the run ended well: its backups are only to be removed
  std::vector<JournalEntry> entries;
  // Lines that were cut short, malformed, or named something the run could
  // not have made (never acted on).
  size_t refused = 0;
};

// A fresh identifier of a run: 128 random bits as lowercase hex.
std::string NewRunId();
bool IsRunId(const std::string& text);

// "journal" for 0, "journal.<n>" for the rest; IsJournalName takes only those.
std::string JournalName(unsigned n);
bool IsJournalName(const std::string& name);

// What the machine records of a run under way: its identifier and the name
// of its journal in the undo folder. The stored text is read as the rest of
// the journal is, as something that may be malformed.
std::string RunRecordText(const std::string& run, const std::string& journalName);
bool ParseRunRecord(const std::string& text, std::string& run, std::string& journalName);

std::string JournalHeader(const std::string& run);
std::string JournalLine(const JournalEntry& entry);
std::string JournalFinishedLine();
// The change of the line before was not made after all.
std::string JournalWithdrawnLine();

// The journal may have been written by anything: every line is checked on
// its own, every path by the target rule, and a line without its end (a
// run killed while writing it) counts for nothing.
ReadJournal ParseJournal(const std::string& text);

// A name of the undo folder that a backup or a working file may have.
bool IsUndoName(const std::string& name);
