#include "core/Rollback.h"

#include "core/FileContent.h"
#include "core/Replacement.h"
#include "core/Text.h"

namespace {

// Far beyond what a run of a million actions writes; a bigger file is not
// the updater's.
constexpr uint64_t kLargestJournal = 256ull << 20;
// Names a run may give its journal when others are taken.
constexpr unsigned kJournalNames = 1000;

void LogForeign(Reporter& log, const std::string& journal) {
  log.Log("A journal that this updater did not record is left alone: '%s'\r\n", journal.c_str());
}

}  // namespace

Rollback::Rollback(const UpdateEnvironment& environment, const std::string& installPath)
    : env_(environment), install_(installPath), folder_(installPath + "\\" + kUndoFolder) {
  env_.rollback = nullptr;
}

Rollback::~Rollback() = default;

std::string Rollback::Relative(const std::string& path) const {
  const std::string prefix = install_ + "\\";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
    return std::string();
  return path.substr(prefix.size());
}

std::string Rollback::Full(const std::string& relative) const { return install_ + "\\" + relative; }

std::string Rollback::NextUndoName(const char* ending) {
  for (;; ++next_) {
    const std::string name = std::to_string(next_) + ending;
    // A name left by another run stays as it is. In a folder this run made
    // there is none, and under Wine each lookup of a name that is not there
    // reads the whole folder, which grows by a name an action.
    if (folderMade_ || env_.files.Kind(folder_ + "\\" + name) == PathKind::Missing) return name;
  }
}

std::string Rollback::JournalPath() const { return folder_ + "\\" + journalName_; }

bool Rollback::BeginRun(FileError& error) {
  // A journal another run or program left keeps its name.
  for (unsigned n = 0;; ++n) {
    if (n == kJournalNames) {
      error.text = "every name it may have is taken";
      return false;
    }
    journalName_ = JournalName(n);
    if (folderMade_ || env_.files.Kind(JournalPath()) == PathKind::Missing) break;
  }
  // Recorded before the journal is made: a run killed in between leaves a
  // record without a journal, which the next run clears, never a journal
  // that no record vouches for.
  const std::string run = NewRunId();
  std::string why;
  if (!env_.machine.RecordRun(RunRecordText(run, journalName_), why)) {
    error.text = "its run could not be recorded: " + why;
    return false;
  }
  run_ = run;
  return true;
}

void Rollback::ClearRecord() {
  if (run_.empty()) return;
  run_.clear();
  std::string why;
  if (!env_.machine.ClearRecordedRun(why))
    env_.reporter.Log("The record of the update under way could not be removed: %s\r\n",
                      OneLine(why).c_str());
}

bool Rollback::Write(const JournalEntry& entry) {
  if (broken_) return false;
  FileError error;
  bool written = !entry.path.empty();
  if (written && journal_ == nullptr) {
    const PathKind kind = env_.files.Kind(folder_, error);
    folderMade_ = kind == PathKind::Missing && env_.files.CreateFolder(folder_);
    written = kind == PathKind::Folder || folderMade_;
    if (!written && kind != PathKind::Unknown) error.text = "its folder could not be made";
    if (written) written = BeginRun(error);
    if (written) journal_ = env_.files.Create(JournalPath(), error);
    const std::string header = JournalHeader(run_);
    written = journal_ != nullptr &&
              journal_->Write(header.data(), static_cast<uint32_t>(header.size()), error);
    if (!written && !run_.empty()) {
      // Nothing was changed: neither the journal begun nor its record stays.
      if (journal_ != nullptr) {
        journal_.reset();
        env_.files.Delete(JournalPath());
      }
      ClearRecord();
    }
  }
  if (written) {
    const std::string line = JournalLine(entry);
    // A working file is no game file: its line goes to the disk with the
    // next change's (a killed process loses nothing it wrote; only a power
    // cut could lose the line, and the file would then only be warned of).
    written = journal_->Write(line.data(), static_cast<uint32_t>(line.size()), error) &&
              (entry.kind == JournalEntry::Working || journal_->Flush(error));
  }
  if (!written) {
    broken_ = true;
    env_.reporter.Log("The journal '%s' could not be written, so nothing more is changed: %s\r\n",
                      JournalPath().c_str(), OneLine(error.text).c_str());
    return false;
  }
  entries_.push_back(entry);
  return true;
}

bool Rollback::Keep(const std::string& target, const FileStamp& stamp, std::string& backup) {
  JournalEntry entry;
  entry.kind = JournalEntry::Kept;
  entry.path = Relative(target);
  entry.backup = NextUndoName(".old");
  entry.stamp = stamp;
  ++next_;
  backup = folder_ + "\\" + entry.backup;
  return Write(entry);
}

bool Rollback::Make(const std::string& path, const FileStamp& stamp) {
  JournalEntry entry;
  entry.kind = JournalEntry::MadeFile;
  entry.path = Relative(path);
  entry.stamp = stamp;
  return Write(entry);
}

bool Rollback::MakeFolder(const std::string& path) {
  JournalEntry entry;
  entry.kind = JournalEntry::MadeFolder;
  entry.path = Relative(path);
  return Write(entry);
}

bool Rollback::Work(const std::string& path) {
  JournalEntry entry;
  entry.kind = JournalEntry::Working;
  entry.path = Relative(path);
  return Write(entry);
}

bool Rollback::WorkElsewhere(std::string& path) {
  path = folder_ + "\\" + NextUndoName(".new");
  ++next_;
  return Work(path);
}

void Rollback::Withdraw() {
  if (entries_.empty()) return;
  entries_.pop_back();
  // Said in the journal too, so that an interrupted run is put back by the
  // changes that were made, not by one that was only announced. Like a
  // working file's line, it goes to the disk with the next change's; lost,
  // the change it withdraws is undone only where its stamp still matches.
  if (journal_ != nullptr && !broken_) {
    const std::string line = JournalWithdrawnLine();
    FileError error;
    journal_->Write(line.data(), static_cast<uint32_t>(line.size()), error);
  }
}

bool Rollback::Changed() const {
  for (const JournalEntry& entry : entries_)
    if (entry.kind != JournalEntry::Working) return true;
  return false;
}

bool Rollback::IsOwnWork(const std::string& path) const {
  for (const JournalEntry& entry : entries_)
    if (entry.kind == JournalEntry::Working && Full(entry.path) == path) return true;
  return false;
}

// Every path is looked at afresh: whatever stands there now may have been
// put there since. Only a plain file with no other name is moved or removed,
// so that no link or second name planted in the folders moves another file.
Rollback::Undone Rollback::Undo(const JournalEntry& entry) {
  Reporter& log = env_.reporter;
  FileSystem& files = env_.files;
  const std::string path = Full(entry.path);
  std::string link, where;
  if (files.LeadsOutside(path, link, where)) {
    log.Log("'%s' is a link to '%s', outside the game's folders, and was left alone\r\n",
            link.c_str(), where.c_str());
    return Undone::Left;
  }
  FileError error;
  FileStamp stamp;
  switch (entry.kind) {
    case JournalEntry::Kept: {
      const std::string backup = folder_ + "\\" + entry.backup;
      const PathKind kind = files.Kind(backup, error);
      // Never set aside: the file is still in its place.
      if (kind == PathKind::Missing) return Undone::Done;
      if (kind != PathKind::File || !files.Stamp(backup, stamp) || !(stamp == entry.stamp)) {
        log.Log("'%s' is not the old '%s' that this updater kept, and was left alone\r\n",
                backup.c_str(), path.c_str());
        return Undone::Left;
      }
      const bool sole = files.SoleName(backup, error);
      // Still the old file in its place (the run stopped before the rename
      // over it): the kept name is its second one, and only that is taken
      // back. A kept file with no other name holds content of its own, and
      // stays.
      FileStamp current;
      if (files.Stamp(path, current) && current == entry.stamp) {
        if (!sole && !files.Delete(backup, error))
          log.Log("'%s' could not be removed: %s\r\n", backup.c_str(), OneLine(error.text).c_str());
        log.Log("Put back '%s'\r\n", path.c_str());
        return Undone::Done;
      }
      // Once the target is replaced, the kept name is the old content's only one.
      if (!sole) {
        log.Log("'%s' is a link or has another name, so it is not the old '%s' that this "
                "updater kept, and was left alone\r\n",
                backup.c_str(), path.c_str());
        return Undone::Left;
      }
      if (!Replacement(env_).PutBack(backup, path, error)) {
        log.Log("'%s' could not be put back: %s\r\n", path.c_str(), OneLine(error.text).c_str());
        return Undone::Failed;
      }
      // A second name of the file still in place is taken back.
      if (files.Kind(backup) == PathKind::File) files.Delete(backup);
      log.Log("Put back '%s'\r\n", path.c_str());
      return Undone::Done;
    }
    case JournalEntry::MadeFile:
      if (files.Kind(path, error) == PathKind::Missing) return Undone::Done;
      // Never made (a file stood there after all, or the run stopped before
      // the rename), or changed since by someone else: not the run's to remove.
      if (!files.Stamp(path, stamp) || !(stamp == entry.stamp) || !files.SoleName(path, error)) {
        log.Log("'%s' is not the file this updater made, and was left alone\r\n", path.c_str());
        return Undone::Done;
      }
      return Replacement(env_).DeleteWithAttempts(path) ? Undone::Done : Undone::Failed;
    case JournalEntry::MadeFolder:
      if (files.Kind(path, error) != PathKind::Folder) return Undone::Done;
      // Only an empty folder goes. One that holds anything (a file someone
      // put there, or a folder the line names that the run never made) stays,
      // and no file of the game is the worse for it: it never keeps a later
      // run from updating.
      if (!files.DeleteFolder(path, error)) {
        log.Log("The folder '%s' could not be removed: %s\r\n", path.c_str(),
                OneLine(error.text).c_str());
        return Undone::Done;
      }
      log.Log("Removed the folder '%s'\r\n", path.c_str());
      return Undone::Done;
    case JournalEntry::Working:
      // A leftover result of the run's own is of no use to anyone.
      if (files.Kind(path) == PathKind::File && files.SoleName(path, error)) files.Delete(path);
      return Undone::Done;
  }
  return Undone::Left;
}

void Rollback::RemoveJournal() {
  journal_.reset();
  // The record goes only with its journal: a journal that stays is one the
  // next run is to act on.
  const std::string journalPath = JournalPath();
  if (env_.files.Delete(journalPath) || env_.files.Kind(journalPath) == PathKind::Missing)
    ClearRecord();
  FileError ignored;
  // Anything another run left there keeps the folder.
  env_.files.DeleteFolder(folder_, ignored);
  entries_.clear();
}

std::vector<std::string> Rollback::PutBack() {
  std::vector<std::string> failed, left;
  PutBack(failed, left);
  failed.insert(failed.end(), left.begin(), left.end());
  return failed;
}

void Rollback::PutBack(std::vector<std::string>& failed, std::vector<std::string>& left) {
  if (entries_.empty()) {
    // A journal begun but never able to take a change.
    if (journal_ != nullptr || !run_.empty()) RemoveJournal();
    return;
  }
  journal_.reset();
  Reporter& log = env_.reporter;
  if (!Changed()) {
    // Only working files of the run's own: nothing of the game to put back.
    for (const JournalEntry& entry : entries_) Undo(entry);
    RemoveJournal();
    return;
  }
  log.Log("Putting back what this update changed\r\n");
  for (size_t i = entries_.size(); i-- > 0;) {
    switch (Undo(entries_[i])) {
      case Undone::Done:
        break;
      case Undone::Failed:
        failed.push_back(Full(entries_[i].path));
        break;
      case Undone::Left:
        left.push_back(Full(entries_[i].path));
        break;
    }
  }
  // The journal stays only while something in it may yet go back.
  if (failed.empty()) RemoveJournal();
  const size_t notBack = failed.size() + left.size();
  if (notBack == 0) {
    log.Log("Every file was put back as it was\r\n\r\n");
  } else {
    log.Log("%lu file%s could not be put back\r\n\r\n", static_cast<unsigned long>(notBack),
            notBack == 1 ? "" : "s");
  }
}

void Rollback::Finish() {
  if (entries_.empty()) {
    if (journal_ != nullptr) RemoveJournal();
    return;
  }
  // Marked first: a run killed from here on has nothing left to put back.
  const std::string finished = JournalFinishedLine();
  FileError error;
  const bool marked =
      journal_ != nullptr &&
      journal_->Write(finished.data(), static_cast<uint32_t>(finished.size()), error) &&
      journal_->Flush(error);
  journal_.reset();
  if (!marked) {
    // Unmarked, the journal would have a killed run put back what went
    // through, its backups gone: it goes before them, or they stay.
    const std::string journalPath = JournalPath();
    if (!env_.files.Delete(journalPath, error)) {
      env_.reporter.Log("The journal '%s' could not be ended, so the old copies stay: %s\r\n",
                        journalPath.c_str(), OneLine(error.text).c_str());
      return;
    }
  }
  bool allGone = true;
  for (const JournalEntry& entry : entries_) {
    if (entry.kind != JournalEntry::Kept) continue;
    const std::string backup = folder_ + "\\" + entry.backup;
    if (env_.files.Kind(backup) == PathKind::Missing) continue;
    if (!env_.files.Delete(backup, error)) {
      allGone = false;
      env_.reporter.Log("The old copy '%s' could not be removed: %s\r\n", backup.c_str(),
                        OneLine(error.text).c_str());
    }
  }
  if (allGone) RemoveJournal();
}

std::string Rollback::RecordedJournal(const UpdateEnvironment& environment,
                                      const std::string& installPath) {
  std::string record, run, name;
  if (!environment.machine.ReadRecordedRun(record) || !ParseRunRecord(record, run, name))
    return std::string();
  const std::string path = installPath + "\\" + kUndoFolder + "\\" + name;
  return environment.files.Kind(path) == PathKind::File ? path : std::string();
}

bool Rollback::Recover(const UpdateEnvironment& environment, const std::string& installPath,
                       std::vector<std::string>& failed) {
  failed.clear();
  Rollback rollback(environment, installPath);
  FileSystem& files = environment.files;
  Reporter& log = environment.reporter;
  const std::string usual = rollback.folder_ + "\\" + kJournalName;
  std::string record, run, name;
  if (environment.machine.ReadRecordedRun(record) && !ParseRunRecord(record, run, name)) {
    std::string why;
    if (environment.machine.ClearRecordedRun(why))
      log.Log("The record of an update under way is not this updater's, and was cleared\r\n");
    else
      log.Log("The record of an update under way is not this updater's, and could not be "
              "cleared: %s\r\n",
              OneLine(why).c_str());
    run.clear();
  }
  // Whatever lies at the usual name and is not the recorded journal is
  // someone else's: not read, not moved, not removed.
  if ((run.empty() || name != kJournalName) && files.Kind(usual) != PathKind::Missing)
    LogForeign(log, usual);
  if (run.empty()) return true;
  rollback.run_ = run;
  rollback.journalName_ = name;
  const std::string journalPath = rollback.JournalPath();
  std::string link, where;
  FileError error;
  const PathKind kind = files.Kind(journalPath, error);
  if (kind == PathKind::Missing) {
    log.Log("The journal '%s' of an update under way is gone, so its record was cleared\r\n",
            journalPath.c_str());
    rollback.ClearRecord();
    return true;
  }
  // A link, or a second name of a file elsewhere, may be written by whoever
  // can write what it leads to.
  if (kind != PathKind::File || files.LeadsOutside(journalPath, link, where) ||
      !files.SoleName(journalPath, error)) {
    log.Log("'%s' is not a plain file with one name, so it was left alone\r\n",
            journalPath.c_str());
    rollback.ClearRecord();
    return true;
  }
  FileStamp stamp;
  std::vector<char> bytes;
  if (!files.Stamp(journalPath, stamp) || stamp.size > kLargestJournal ||
      !ReadWholeFile(files, journalPath, bytes)) {
    log.Log("'%s' could not be read and was left alone\r\n", journalPath.c_str());
    return true;
  }
  const std::string text(bytes.begin(), bytes.end());
  // The recorded run was killed while it began its journal, before any change.
  if (JournalHeader(run).compare(0, text.size(), text) == 0) {
    rollback.RemoveJournal();
    return true;
  }
  const ReadJournal journal = ParseJournal(text);
  if (!journal.valid || journal.run != run) {
    LogForeign(log, journalPath);
    rollback.ClearRecord();
    return true;
  }
  if (journal.refused != 0)
    log.Log("%lu line%s of '%s' named nothing this updater makes, or were cut short\r\n",
            static_cast<unsigned long>(journal.refused), journal.refused == 1 ? "" : "s",
            journalPath.c_str());
  rollback.entries_ = journal.entries;
  if (journal.finished) {
    // The update went through: only its old copies are left to remove.
    // The journal stays while an old copy it names does, for a later run.
    bool allGone = true;
    for (const JournalEntry& entry : journal.entries) {
      if (entry.kind != JournalEntry::Kept) continue;
      const std::string backup = rollback.folder_ + "\\" + entry.backup;
      FileStamp found;
      if (!files.Stamp(backup, found) || !(found == entry.stamp)) continue;
      if (!files.SoleName(backup, error)) {
        log.Log("'%s' is a link or has another name, so it is not an old copy this updater "
                "kept, and was left alone\r\n",
                backup.c_str());
        continue;
      }
      if (!files.Delete(backup, error)) {
        allGone = false;
        log.Log("The old copy '%s' could not be removed: %s\r\n", backup.c_str(),
                OneLine(error.text).c_str());
      }
    }
    if (allGone) rollback.RemoveJournal();
    return true;
  }
  log.Log("An update was interrupted before it ended\r\n");
  std::vector<std::string> left;
  rollback.PutBack(failed, left);
  return failed.empty();
}
