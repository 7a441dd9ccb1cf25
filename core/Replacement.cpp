#include "core/Replacement.h"

#include "core/Failure.h"
#include "core/Holders.h"
#include "core/Localiser.h"
#include "platform/Utf8.h"
#include "core/Rollback.h"
#include "core/Text.h"

namespace {

constexpr int kAttempts = 20;
constexpr uint32_t kPauseMs = 1000;

}  // namespace

// An attempt that failed because the path leads out of the game's folders
// says so and is not tried again: waiting changes nothing about a link.
// After the last attempt the system is asked who keeps `paths` (the files
// the attempt works on: a file moved and where it goes), so that the player
// knows which program to close.
template <typename Attempt>
bool Replacement::WithAttempts(std::initializer_list<const std::string*> paths, Attempt attempt) {
  heldBy_.clear();
  heldFile_.clear();
  heldHolders_.clear();
  lastError_.clear();
  // The bar stands still meanwhile: the status line says for which file,
  // kept by whom (asked once, as it may take a moment) and for how long.
  const std::string* waitedFor = *(paths.end() - 1);
  std::string waitingHolders;
  for (int number = 1; number <= kAttempts; ++number) {
    if (number > 1) {
      for (const std::string* path : paths) {
        if (number > 2 || !waitingHolders.empty()) break;
        waitingHolders = HoldersOf(environment_.machine, *path);
        if (!waitingHolders.empty()) waitedFor = path;
      }
      const std::string seconds = std::to_string(kAttempts - number + 1);
      const std::string file = ShownUtf8(*waitedFor);
      if (waitingHolders.empty())
        SayStatus(environment_.reporter, environment_.localiser, Message::StatusFileInUse,
                  {{"file", file}, {"seconds", seconds}});
      else
        SayStatus(environment_.reporter, environment_.localiser, Message::StatusFileInUseBy,
                  {{"file", file}, {"program", waitingHolders}, {"seconds", seconds}});
      environment_.machine.Pause(kPauseMs);
      environment_.reporter.Log("Retrying...\r\n");
    }
    FileError error;
    if (attempt(error)) {
      lastError_.clear();
      return true;
    }
    if (error.outside) {
      environment_.reporter.Log("%s\r\n", error.text.c_str());
      lastError_.clear();
      return false;
    }
    lastError_ = error.text;
  }
  for (const std::string* path : paths) {
    const std::string holders = HoldersOf(environment_.machine, *path);
    if (holders.empty()) continue;
    const std::string held = "'" + *path + "' is in use by " + holders;
    environment_.reporter.Append((held + "\r\n").c_str());
    heldBy_.push_back(held);
    if (heldFile_.empty()) {
      heldFile_ = *path;
      heldHolders_ = holders;
    }
  }
  return false;
}

void Replacement::ReportNotReplaced(const std::string& target, const std::string& line) const {
  const std::string box =
      heldFile_.empty()
          ? Said(environment_.localiser, Message::FileNotReplaced, {{"file", ShownUtf8(target)}})
          : Said(environment_.localiser, Message::FileInUse,
                 {{"file", ShownUtf8(heldFile_)}, {"program", heldHolders_}});
  ReportFailure(environment_, line, box, Message::ReplaceErrorCaption);
}

// The new content must be on the disk before the only other copy of the
// file, the old one, goes. A reader that allows no writers (a virus scanner,
// an indexer) makes the flush fail for as long as it looks at the fresh file.
bool Replacement::FlushWithAttempts(const std::string& path) {
  return WithAttempts({&path}, [&](FileError& error) {
    const bool flushed = environment_.files.FlushToDisk(path, error);
    if (!flushed) environment_.reporter.Log("Flush '%s' failed\r\n", path.c_str());
    return flushed;
  });
}

bool Replacement::MoveIntoPlace(const std::string& temporary, const std::string& target) {
  const bool moved = WithAttempts({&temporary, &target}, [&](FileError& error) {
    const bool ok = environment_.files.Move(temporary, target, error);
    environment_.reporter.Log("MoveFile to '%s' %s\r\n", target.c_str(),
                              ok ? "succeeded" : "failed");
    return ok;
  });
  if (!moved) {
    ReportNotReplaced(target, "'" + target + "' was not replaced: the updated file is '" +
                                  temporary + "'");
    return false;
  }
  environment_.reporter.Append("\r\n");
  return true;
}

bool Replacement::ReplaceWithConfirmed(const std::string& temporary, const std::string& target) {
  if (!FlushWithAttempts(temporary)) {
    ReportNotReplaced(target, "'" + temporary + "' could not be written to the disk");
    return false;
  }
  if (PutInPlace(temporary, target, true)) {
    environment_.reporter.Append("\r\n");
    return true;
  }
  ReportNotReplaced(target, "");
  return false;
}

// The old file gets its second name before anything else changes, so that
// it is there to put back whatever happens next.
bool Replacement::KeepOld(const std::string& target, bool logged, std::string& movedTo) {
  Rollback* rollback = environment_.rollback;
  FileStamp stamp;
  std::string backup;
  movedTo.clear();
  if (!environment_.files.Stamp(target, stamp) || !rollback->Keep(target, stamp, backup))
    return false;
  bool secondName = true;
  const bool kept = WithAttempts({&target}, [&](FileError& error) {
    bool ok = secondName && environment_.files.KeepAs(target, backup, error);
    if (!ok && error.unsupported) secondName = false;
    if (!secondName) ok = environment_.files.Move(target, backup, error);
    if (logged)
      environment_.reporter.Log("%s '%s' as '%s' %s\r\n", secondName ? "Keep" : "Move",
                                target.c_str(), backup.c_str(), ok ? "succeeded" : "failed");
    return ok;
  });
  if (!kept) rollback->Withdraw();
  if (kept && !secondName) movedTo = backup;
  return kept;
}

bool Replacement::PutInPlace(const std::string& temporary, const std::string& target,
                             bool logged) {
  Rollback* rollback = environment_.rollback;
  FileStamp stamp;
  bool made = false;
  std::string movedTo;
  if (rollback != nullptr) {
    // Looking up a name that is not there costs a scan of its folder under
    // Wine, so a copy, whose destination is mostly new, tries a rename that
    // fails where a file stands and keeps that file only then. A patch
    // target is there but for a whole file brought in a missing one's place.
    const bool mostlyNew = !logged;
    made = mostlyNew || environment_.files.Kind(target) == PathKind::Missing;
    if (made) {
      FileError error;
      if (!environment_.files.Stamp(temporary, stamp) || !rollback->Make(target, stamp))
        return false;
      if (mostlyNew && environment_.files.Move(temporary, target, error)) return true;
      if (mostlyNew && environment_.files.Kind(target) == PathKind::File) {
        rollback->Withdraw();
        made = false;
      }
    }
    if (!made && !KeepOld(target, logged, movedTo)) return false;
  }
  const bool moved = WithAttempts({&temporary, &target}, [&](FileError& error) {
    const bool ok = environment_.files.MoveReplacing(temporary, target, error);
    if (logged)
      environment_.reporter.Log("MoveFile to '%s' %s\r\n", target.c_str(),
                                ok ? "succeeded" : "failed");
    return ok;
  });
  // Nothing was put where nothing stood.
  if (!moved && made) rollback->Withdraw();
  // The old file left its place for nothing: back at once, for a failed copy
  // lets the run go on, and its end would remove what the undo folder keeps.
  if (!moved && !movedTo.empty()) {
    const std::string reason = lastError_;
    const std::vector<std::string> heldBy = heldBy_;
    FileError error;
    if (PutBack(movedTo, target, error)) {
      rollback->Withdraw();
    } else {
      leftAside_ = true;
      environment_.reporter.Log("'%s' could not be put back: %s\r\n", target.c_str(),
                                OneLine(error.text).c_str());
    }
    lastError_ = reason;
    heldBy_ = heldBy;
  }
  return moved;
}

bool Replacement::DeleteWithAttempts(const std::string& path) {
  if (environment_.rollback != nullptr) {
    FileStamp stamp;
    std::string backup;
    if (!environment_.files.Stamp(path, stamp) ||
        !environment_.rollback->Keep(path, stamp, backup))
      return false;
    const bool moved = WithAttempts({&path}, [&](FileError& error) {
      const bool ok = environment_.files.Move(path, backup, error);
      environment_.reporter.Log("DeleteFile '%s' %s\r\n", path.c_str(),
                                ok ? "succeeded" : "failed");
      return ok;
    });
    if (!moved) environment_.rollback->Withdraw();
    return moved;
  }
  return WithAttempts({&path}, [&](FileError& error) {
    const bool ok = environment_.files.DeleteAtOnce(path, error);
    environment_.reporter.Log("DeleteFile '%s' %s\r\n", path.c_str(),
                              ok ? "succeeded" : "failed");
    return ok;
  });
}

bool Replacement::PutBack(const std::string& backup, const std::string& target,
                          FileError& error) {
  return WithAttempts({&backup, &target}, [&](FileError& attemptError) {
    const bool ok = environment_.files.MoveReplacing(backup, target, attemptError);
    if (!ok) error = attemptError;
    return ok;
  });
}

bool Replacement::RenameOver(const std::string& temporary, const std::string& target) {
  if (FlushWithAttempts(temporary) && PutInPlace(temporary, target, false)) return true;
  environment_.files.Delete(temporary);
  return false;
}
