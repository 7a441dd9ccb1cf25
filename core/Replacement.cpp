#include "core/Replacement.h"

#include "core/Failure.h"
#include "core/Holders.h"

namespace {

constexpr int kAttempts = 20;
constexpr uint32_t kPauseMs = 1000;
constexpr char kReplaceErrorCaption[] = "Error Replacing File";

}  // namespace

// An attempt that failed because the path leads out of the game's folders
// says so and is not tried again: waiting changes nothing about a link.
// After the last attempt the system is asked who keeps `paths` (the files
// the attempt works on: a file moved and where it goes), so that the player
// knows which program to close.
template <typename Attempt>
bool Replacement::WithAttempts(std::initializer_list<const std::string*> paths, Attempt attempt) {
  heldBy_.clear();
  lastError_.clear();
  for (int number = 1; number <= kAttempts; ++number) {
    if (number > 1) {
      environment_.machine.Pause(kPauseMs);
      environment_.reporter.Log("Retrying...\r\n");
    }
    FileError error;
    if (attempt(error)) return true;
    if (error.outside) {
      environment_.reporter.Log("%s\r\n", error.text.c_str());
      lastError_.clear();
      return false;
    }
    lastError_ = error.text;
  }
  for (const std::string* path : paths) {
    const std::string held = InUseBy(environment_.machine, *path);
    if (held.empty()) continue;
    environment_.reporter.Append((held + "\r\n").c_str());
    heldBy_.push_back(held);
  }
  return false;
}

std::string Replacement::WithHolders(const std::string& box) const {
  std::string text = box;
  for (const std::string& held : heldBy_) text += "\n" + held;
  return text;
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
    ReportFailure(environment_.reporter, "",
                  WithHolders("Error replacing file '" + target + "': the updated file is '" +
                              temporary + "'"),
                  kReplaceErrorCaption);
    return false;
  }
  environment_.reporter.Append("\r\n");
  return true;
}

bool Replacement::ReplaceWithConfirmed(const std::string& temporary, const std::string& target) {
  if (!FlushWithAttempts(temporary)) {
    ReportFailure(environment_.reporter, "",
                  WithHolders("Error replacing file '" + target + "': '" + temporary +
                              "' could not be written to the disk"),
                  kReplaceErrorCaption);
    return false;
  }
  // A target that is not there (a whole file brought in its place) has
  // nothing to delete.
  if (environment_.files.Kind(target) != PathKind::Missing) {
    if (!DeleteWithAttempts(target)) {
      ReportFailure(environment_.reporter, "",
                    WithHolders("Error replacing file '" + target + "'"), kReplaceErrorCaption);
      return false;
    }
  }
  return MoveIntoPlace(temporary, target);
}

bool Replacement::DeleteWithAttempts(const std::string& path) {
  return WithAttempts({&path}, [&](FileError& error) {
    const bool ok = environment_.files.DeleteAtOnce(path, error);
    environment_.reporter.Log("DeleteFile '%s' %s\r\n", path.c_str(),
                              ok ? "succeeded" : "failed");
    return ok;
  });
}

bool Replacement::RenameOver(const std::string& temporary, const std::string& target) {
  if (FlushWithAttempts(temporary) &&
      WithAttempts({&temporary, &target}, [&](FileError& error) {
        return environment_.files.MoveReplacing(temporary, target, error);
      })) {
    return true;
  }
  environment_.files.Delete(temporary);
  return false;
}
