#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/UpdateEnvironment.h"

// Puts content that was written beside its target, and confirmed, in the
// target's place. A file held open by the game or a scanner can take a while
// to become free, so each step is tried up to 20 times a second apart.
class Replacement {
 public:
  explicit Replacement(const UpdateEnvironment& environment) : environment_(environment) {}

  // The patch action's way, for confirmed content at a working name: on the
  // disk first, then renamed over the target in one step, so the target is
  // old or new at every moment. In a run that keeps what it changes, the old
  // file is first given a second name in the undo folder (where the volume
  // has none, it is moved there: the next run puts it back should the run
  // stop before the rename). Every attempt is logged. A final failure is
  // reported in a box.
  bool ReplaceWithConfirmed(const std::string& temporary, const std::string& target);
  // The last step alone: the target is gone, so giving up would leave the
  // game without the file; a final failure says where the content is.
  bool MoveIntoPlace(const std::string& temporary, const std::string& target);

  // Deletes the file at once, every attempt logged; true when it is gone.
  // In a run that keeps what it changes, the file is moved to the undo
  // folder instead.
  bool DeleteWithAttempts(const std::string& path);

  // The old content kept at `backup` renamed over `target` in one step.
  bool PutBack(const std::string& backup, const std::string& target, FileError& error);

  // The copy action's way: on the disk, then renamed over the target in one
  // step, so the old file stays whole until the new one is complete. Only the
  // retries are logged. On failure the temporary file is removed.
  bool RenameOver(const std::string& temporary, const std::string& target);

  // After a failure: the system's reason for the last attempt (empty when
  // the log has said it, as for a path that leads out), and a line
  // for each path the system says another program keeps ("'<path>' is in
  // use by ..."), which the log has shown as well; empty when it names none.
  const std::string& LastError() const { return lastError_; }
  const std::vector<std::string>& HeldBy() const { return heldBy_; }
  // After a failure: the old file was moved aside (a volume without second
  // names) and could not be moved back, so it is only in the undo folder
  // and the run must be put back rather than go on.
  bool LeftTargetAside() const { return leftAside_; }

 private:
  template <typename Attempt>
  bool WithAttempts(std::initializer_list<const std::string*> paths, Attempt attempt);
  // A box's text with the holders named below it; unchanged when none is known.
  // The box: the program to close where the system named one. `line` for
  // the log, none when empty.
  void ReportNotReplaced(const std::string& target, const std::string& line) const;
  bool FlushWithAttempts(const std::string& path);
  // The flushed content at `temporary` in `target`'s place, the old one kept
  // where the run keeps what it changes; `logged`: every attempt (a patch's
  // way; otherwise a copy's, whose target is mostly new).
  bool PutInPlace(const std::string& temporary, const std::string& target, bool logged);
  // `movedTo`: where the old file went when it left its place, else empty.
  bool KeepOld(const std::string& target, bool logged, std::string& movedTo);

  UpdateEnvironment environment_;
  std::string lastError_;
  std::vector<std::string> heldBy_;
  // The first file the system named holders of, and them.
  std::string heldFile_;
  std::string heldHolders_;
  bool leftAside_ = false;
};
