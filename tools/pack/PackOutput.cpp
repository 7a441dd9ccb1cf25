/*
 * Builds a folder under a working name and moves it to its final place with one rename. Create
 * must succeed first, since it sets the staging path that PathFor and Scratch build on. Commit
 * comes last, when all writing has ended, and sets the flag that stops the destructor from
 * deleting anything.
 */
#include "tools/pack/PackOutput.h"

#include <system_error>

#include "tools/FileIo.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

PackOutput::~PackOutput() {
  if (staging_.empty() || committed_) return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

bool PackOutput::Create(const fs::path& outDir, std::string& error) {
  outDir_ = outDir;
  std::error_code failure;
  const fs::file_status status = fs::status(outDir, failure);
  if (fs::exists(status)) {
    if (!fs::is_directory(status) || !fs::is_empty(outDir, failure) || failure) {
      error = DisplayPath(outDir) + " already exists and is not an empty folder";
      return false;
    }
  }
  const fs::path parent = outDir.parent_path().empty() ? fs::path(".") : outDir.parent_path();
  if (!fs::is_directory(parent, failure)) {
    error = "the folder " + DisplayPath(parent) + " that is to hold " + DisplayPath(outDir) +
            " does not exist";
    return false;
  }
  // A name of this run's own, so a folder left by a run that was killed is never reused.
  const std::string stem = "." + outDir.filename().string() + ".tarn-pack-" + std::to_string(getpid());
  // create_directory returns false without an error when the folder is already there, and only
  // then is the next suffix tried: for process 42 and 'update', '.update.tarn-pack-42', then
  // '.update.tarn-pack-42-1'.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = parent / (stem + (attempt ? "-" + std::to_string(attempt) : ""));
    if (fs::create_directory(candidate, failure)) {
      staging_ = candidate;
      return true;
    }
    if (failure) break;
  }
  error = "could not create a working folder beside " + DisplayPath(outDir) +
          (failure ? ": " + failure.message() : std::string());
  return false;
}

bool PackOutput::PathFor(const std::string& relative, fs::path& path, std::string& error) {
  path = staging_ / fs::path(relative);
  std::error_code failure;
  // Files packed at once may share parent folders; the lock lets one thread at a time make them.
  const std::lock_guard<std::mutex> lock(folders_);
  fs::create_directories(path.parent_path(), failure);
  if (failure) {
    error = "could not create " + DisplayPath(path.parent_path()) + ": " + failure.message();
    return false;
  }
  return true;
}

bool PackOutput::Commit(std::string& error) {
  std::error_code failure;
  // An empty OUT_DIR gives way: a folder cannot be renamed onto another on Windows.
  std::error_code absent;
  // fs::remove deletes a folder only when it is empty, so files put there since Create make the
  // commit fail instead of being lost.
  if (fs::is_directory(outDir_, absent)) fs::remove(outDir_, failure);
  if (!failure) fs::rename(staging_, outDir_, failure);
  if (failure) {
    error = "could not put the update in place at " + DisplayPath(outDir_) + ": " +
            failure.message();
    return false;
  }
  committed_ = true;
  return true;
}
