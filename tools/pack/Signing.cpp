#include "tools/pack/Signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/Sha256.h"
#include "core/Signature.h"
#include "tools/ToolText.h"
#include "tools/pack/Progress.h"
#include "tools/pack/Stamp.h"

namespace {

// The '/'-separated form of a script's '\'-separated path.
std::string FromScriptPath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

bool FileSha256(const std::string& path, std::string& hex, std::string& error) {
  Sha256 hash;
  if (!ReadInBlocks(path, [&](const unsigned char* block, size_t size) { hash.Update(block, size); },
                    error))
    return false;
  hex = Sha256Hex(hash.Finish());
  return true;
}

bool PackSigning::Prepare(const std::string& keyFile, const std::string& updater,
                          std::string& error) {
  if (!key_.Load(keyFile, error) || !ReadWholeFile(updater, updater_, error)) return false;
  std::string problem;
  if (!StampKey(updater_.data.get(), updater_.size, key_.Public(), problem)) {
    error = "cannot stamp the key into " + DisplayPath(updater) + ": " + problem;
    return false;
  }
  return true;
}

bool PackSigning::HashShippedFiles(std::vector<PackAction>& actions, const std::string& newDir,
                                   PackOutput& output, const ProgressSettings& progress,
                                   std::string& error) const {
  struct Job {
    std::string path;
    std::string name;  // as the script names the shipped file
    std::string* hex;
    std::string* same = nullptr;  // a second hash of the same bytes
  };
  std::vector<Job> jobs;
  for (PackAction& action : actions) {
    if (action.kind == PackAction::Kind::Patch) {
      for (PatchVersion& version : action.versions) {
        std::string patch;
        if (!output.PathFor(FromScriptPath(version.file), patch, error)) return false;
        jobs.push_back({patch, version.file, &version.sha256});
      }
      // The new version the updater must end with; a fullFile is a copy of
      // it, so one hash serves both.
      jobs.push_back({JoinPath(newDir, FromScriptPath(action.target)),
                      action.fullFile.empty() ? action.target : action.fullFile,
                      &action.newSha256, action.fullFile.empty() ? nullptr : &action.fullSha256});
    } else if (action.kind == PackAction::Kind::Copy) {
      // A copy ships the new version of its target.
      jobs.push_back(
          {JoinPath(newDir, FromScriptPath(action.target)), action.file, &action.sha256});
    }
  }
  std::vector<uint64_t> sizes;
  for (const Job& job : jobs) {
    uint64_t size = 0;
    std::string reason;
    if (!FileSize(job.path, size, reason)) {
      error = "could not read " + DisplayPath(job.path) + ": " + reason;
      return false;
    }
    sizes.push_back(size);
  }
  // A person is told what the second count is of; --json shows the files'
  // progress alone.
  ProgressSettings settings = progress;
  if (settings.style == ProgressStyle::kJson) settings.style = ProgressStyle::kNone;
  if (settings.style != ProgressStyle::kNone)
    PrintText(settings.stream,
              "Hashing the shipped files and the patched files' new versions for the signature:\n");
  Progress hashed(settings, sizes);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!FileSha256(jobs[i].path, *jobs[i].hex, error)) return false;
    if (jobs[i].same != nullptr) *jobs[i].same = *jobs[i].hex;
    hashed.FileDone(i);
  }
  return true;
}

void PackSigning::Report(FILE* out) const {
  // 32 bytes in hex, written as the script writes its hashes.
  PrintFormatted(out,
                 "Signed with the public key %s, which the package's TarnUpdater.exe now holds.\n"
                 "Authenticode-sign that TarnUpdater.exe now, if you do: once signed it cannot be "
                 "packed again.\n",
                 Sha256Hex(key_.Public()).c_str());
}

bool PackSigning::Write(const std::string& script, const std::string& updater,
                        const std::string& signature, std::string& error) const {
  const ScriptSignature bytes = key_.Sign(script);
  // Checked as the updater will check it, before the package counts.
  if (!VerifyScriptSignature(key_.Public(), script,
                             std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    error = "the script's signature does not verify with the key it was made with";
    return false;
  }
  return WriteWholeFile(updater, updater_.data.get(), updater_.size, error) &&
         WriteWholeFile(signature, bytes.data(), bytes.size(), error);
}
