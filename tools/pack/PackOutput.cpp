/*
 * Builds the update in a staging folder beside OUT_DIR and moves it into place at the end. Create
 * must succeed before PathFor, Scratch or Commit is used, as they all work from staging_. The
 * folder is also registered with the interrupt cleanup, and each change to that registration or to
 * the folder tree is made under InterruptLock.
 */
#include "tools/pack/PackOutput.h"

#include <vector>

#include "tools/FileIo.h"
#include "tools/ToolText.h"
#include "tools/pack/Interrupt.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

PackOutput::~PackOutput() {
  // staging_ is empty when Create was not called or failed, and then there is nothing to remove. A
  // failed Commit leaves committed_ false, so the folder goes here.
  if (staging_.empty() || committed_) return;
  const std::lock_guard<std::mutex> lock(InterruptLock());
  SetInterruptedCleanup(std::string());
  RemoveTree(staging_);
}

std::string PackOutput::Scratch(unsigned job) const {
  return JoinPath(staging_, "check-" + std::to_string(job) + ".tmp");
}

bool PackOutput::Create(const std::string& outDir, std::string& error) {
  outDir_ = outDir;
  PathKind kind;
  std::string reason;
  if (!LookAt(outDir, kind, reason)) {
    error = "could not look at " + DisplayPath(outDir) + ": " + reason;
    return false;
  }
  if (kind != PathKind::Missing) {
    std::vector<FolderEntry> entries;
    if (kind != PathKind::Folder || !ListFolder(outDir, entries, reason) || !entries.empty()) {
      error = DisplayPath(outDir) + " already exists and is not an empty folder";
      return false;
    }
  }
  const std::string parent = ParentPath(outDir);
  if (!LookAt(parent, kind, reason) || kind != PathKind::Folder) {
    error = "the folder " + DisplayPath(parent) + " that is to hold " + DisplayPath(outDir) +
            " does not exist";
    return false;
  }
  // A name of this run's own, so a folder left by a run that was killed is never reused.
  const std::string stem = "." + PathName(outDir) + ".tarn-pack-" + std::to_string(getpid());
  // Only a name already taken leads to another attempt: with process 4711 and OUT_DIR "out",
  // .out.tarn-pack-4711 is followed by .out.tarn-pack-4711-1. Any other failure ends the loop, and
  // its reason is reported.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        JoinPath(parent, stem + (attempt ? "-" + std::to_string(attempt) : ""));
    bool existed = false;
    // Made and known to the stop at once.
    const std::lock_guard<std::mutex> lock(InterruptLock());
    if (MakeFolder(candidate, existed, reason)) {
      staging_ = candidate;
      SetInterruptedCleanup(candidate);
      return true;
    }
    if (!existed) break;
  }
  error = "could not create a working folder beside " + DisplayPath(outDir) + ": " + reason;
  return false;
}

bool PackOutput::PathFor(const std::string& relative, std::string& path, std::string& error) {
  path = JoinPath(staging_, relative);
  const std::string folder = ParentPath(path);
  std::string reason;
  // Keeps the destructor or a stop that holds the lock from removing the tree while folders are
  // being added to it.
  const std::lock_guard<std::mutex> lock(InterruptLock());
  if (!MakeFolders(folder, reason)) {
    error = "could not create " + DisplayPath(folder) + ": " + reason;
    return false;
  }
  return true;
}

bool PackOutput::Commit(std::string& error) {
  // A stop waits until OUT_DIR is either as it was or the whole update.
  const std::lock_guard<std::mutex> lock(InterruptLock());
  std::string reason;
  PathKind kind;
  // An empty OUT_DIR gives way: a folder cannot be renamed onto another on Windows.
  bool moved = LookAt(outDir_, kind, reason) &&
               (kind != PathKind::Folder || RemoveEmptyFolder(outDir_, reason)) &&
               MovePath(staging_, outDir_, reason);
  if (!moved) {
    error = "could not put the update in place at " + DisplayPath(outDir_) + ": " + reason;
    return false;
  }
  // From here the destructor leaves the result alone, and the registered path is dropped because
  // the folder no longer has that name.
  committed_ = true;
  SetInterruptedCleanup(std::string());
  return true;
}
