#include "core/Replacement.h"

#include "core/Failure.h"

namespace {

constexpr int kAttempts = 20;
constexpr uint32_t kPauseMs = 1000;
constexpr char kReplaceErrorCaption[] = "Error Replacing File";

}  // namespace

// An attempt that failed because the path leads out of the game's folders
// says so and is not tried again: waiting changes nothing about a link.
template <typename Attempt>
bool Replacement::WithAttempts(Attempt attempt) {
  for (int number = 1; number <= kAttempts; ++number) {
    if (number > 1) {
      environment_.machine.Pause(kPauseMs);
      environment_.reporter.Log("Retrying...\r\n");
    }
    FileError error;
    if (attempt(error)) return true;
    if (error.outside) {
      environment_.reporter.Log("%.900s\r\n", error.text.c_str());
      return false;
    }
  }
  return false;
}

// The new content must be on the disk before the only other copy of the
// file, the old one, goes. A reader that allows no writers (a virus scanner,
// an indexer) makes the flush fail for as long as it looks at the fresh file.
bool Replacement::FlushWithAttempts(const std::string& path) {
  return WithAttempts([&](FileError&) {
    const bool flushed = environment_.files.FlushToDisk(path);
    if (!flushed) environment_.reporter.Log("Flush '%.400s' failed\r\n", path.c_str());
    return flushed;
  });
}

bool Replacement::MoveIntoPlace(const std::string& temporary, const std::string& target) {
  const bool moved = WithAttempts([&](FileError& error) {
    const bool ok = environment_.files.Move(temporary, target, error);
    environment_.reporter.Log("MoveFile to '%.400s' %s\r\n", target.c_str(),
                              ok ? "succeeded" : "failed");
    return ok;
  });
  if (!moved) {
    ReportFailure(environment_.reporter, "",
                  "Error replacing file '" + target + "': the updated file is '" + temporary + "'",
                  kReplaceErrorCaption);
    return false;
  }
  environment_.reporter.Append("\r\n");
  return true;
}

bool Replacement::ReplaceWithConfirmed(const std::string& temporary, const std::string& target) {
  if (!FlushWithAttempts(temporary)) {
    ReportFailure(environment_.reporter, "",
                  "Error replacing file '" + target + "': '" + temporary +
                      "' could not be written to the disk",
                  kReplaceErrorCaption);
    return false;
  }
  // A target that is not there (a whole file brought in its place) has
  // nothing to delete.
  if (environment_.files.Kind(target) != PathKind::Missing) {
    if (!DeleteWithAttempts(target)) {
      ReportFailure(environment_.reporter, "", "Error replacing file '" + target + "'",
                    kReplaceErrorCaption);
      return false;
    }
  }
  return MoveIntoPlace(temporary, target);
}

bool Replacement::DeleteWithAttempts(const std::string& path) {
  return WithAttempts([&](FileError& error) {
    const bool ok = environment_.files.DeleteAtOnce(path, error);
    environment_.reporter.Log("DeleteFile '%.400s' %s\r\n", path.c_str(),
                              ok ? "succeeded" : "failed");
    return ok;
  });
}

bool Replacement::RenameOver(const std::string& temporary, const std::string& target) {
  if (FlushWithAttempts(temporary) &&
      WithAttempts([&](FileError& error) {
        return environment_.files.MoveReplacing(temporary, target, error);
      })) {
    return true;
  }
  environment_.files.Delete(temporary);
  return false;
}
