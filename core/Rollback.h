#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/RunJournal.h"
#include "core/UpdateEnvironment.h"

// Everything one run changes in the install folder, so that a run that
// fails after its first change can put every file back as it was, and the
// next run can do so for one that was killed. Each change is written to the
// journal and flushed before it is made; the old content of a replaced or
// deleted file stays on its volume, under a name of the undo folder, until
// the run ends.
//
// A journal is acted on only when the machine's registry records its run:
// the first change writes a random identifier there and in the journal's
// first line, with the journal's name, and the record goes with the
// journal. Anyone who can write the game's folder can write a journal, not
// the record, so any other journal is left exactly as it is; a run that
// finds one writes its own under the next free name ("journal.1", ...).
class Rollback {
 public:
  // `environment.files` should count nothing: the journal is not the update's.
  Rollback(const UpdateEnvironment& environment, const std::string& installPath);
  ~Rollback();
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

  // Each is said right before its change, with full paths; false (said in
  // the log) when the journal could not take it: the change must not be made.
  // `target`'s old content is about to go to `backup`.
  bool Keep(const std::string& target, const FileStamp& stamp, std::string& backup);
  // A file is about to be put where none was; `stamp` is the file put there.
  bool Make(const std::string& path, const FileStamp& stamp);
  bool MakeFolder(const std::string& path);
  // A working file of the run's is about to be written at `path`.
  bool Work(const std::string& path);
  // A fresh working name in the undo folder (for a result whose usual name
  // is taken by a file that is not the run's).
  bool WorkElsewhere(std::string& path);

  // The change said last was not made after all (every attempt failed
  // before anything moved): nothing of it is to be put back.
  void Withdraw();

  // Whether anything of the game's was changed (working files aside).
  bool Changed() const;
  // True once a working file at `path` is the run's own.
  bool IsOwnWork(const std::string& path) const;

  // The run failed: every change undone, newest first, each logged. Returns
  // the paths that could not be put back; the journal stays while any is
  // left, for the next run.
  std::vector<std::string> PutBack();
  // The run succeeded: the kept old files and the journal go.
  void Finish();

  // What an earlier run's journal left: an interrupted run is put back, a
  // finished one's kept files removed. False, with `failed` naming them, when
  // a file could not be put back for now (one held by another program); a
  // journal or a kept file that can never be used is reported and left, and
  // no reason to stop. True when there was nothing to do.
  static bool Recover(const UpdateEnvironment& environment, const std::string& installPath,
                      std::vector<std::string>& failed);
  // The journal the machine records for a run under way, when it is there;
  // empty otherwise.
  static std::string RecordedJournal(const UpdateEnvironment& environment,
                                     const std::string& installPath);

 private:
  // How an entry's undoing went.
  enum class Undone {
    Done,
    Failed,  // may go another time: the journal stays for the next run
    Left,    // never will (not what the run kept, a link): reported and given up
  };
  bool Write(const JournalEntry& entry);
  // The identifier and the journal's name chosen and recorded, before the
  // journal is made.
  bool BeginRun(FileError& error);
  std::string JournalPath() const;
  Undone Undo(const JournalEntry& entry);
  // PutBack, with what may yet go back apart from what never will.
  void PutBack(std::vector<std::string>& failed, std::vector<std::string>& left);
  void ClearRecord();
  std::string Relative(const std::string& path) const;
  std::string Full(const std::string& relative) const;
  std::string NextUndoName(const char* ending);
  void RemoveJournal();

  UpdateEnvironment env_;
  std::string install_;
  std::string folder_;
  std::unique_ptr<OutputFile> journal_;
  bool broken_ = false;
  // The undo folder was made by this run, so every name in it is one this
  // run gave.
  bool folderMade_ = false;
  std::vector<JournalEntry> entries_;
  // The run's identifier and its journal's name in the undo folder, once
  // recorded.
  std::string run_;
  std::string journalName_ = kJournalName;
  unsigned next_ = 1;
};
