/*
 * Signs a package in steps that depend on their order. Prepare loads the key and stamps the
 * updater's bytes in memory, HashShippedFiles puts digests into the actions, and Write signs the
 * script text and writes the updater and the signature. The script has to be generated between the
 * last two, because the signature covers its exact bytes, digests included. Report and Write use
 * the key that Prepare loaded.
 */
#include "tools/pack/Signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "core/Sha256.h"
#include "core/Signature.h"
#include "tools/pack/Progress.h"
#include "tools/pack/Stamp.h"

namespace fs = std::filesystem;

namespace {

// The script's '\'-separated path of a file in the package or in NEW_DIR.
fs::path FromScriptPath(const fs::path& root, std::string path) {
  // A forward slash separates folders on every platform, while outside Windows a backslash is an
  // ordinary character of a file name.
  for (char& c : path)
    if (c == '\\') c = '/';
  return root / fs::path(path);
}

}  // namespace

bool FileSha256(const fs::path& path, std::string& hex, std::string& error) {
  Sha256 hash;
  if (!ReadInBlocks(path, [&](const unsigned char* block, size_t size) { hash.Update(block, size); },
                    error))
    return false;
  // Assigned only after the whole file was read, so a failure leaves the caller's hex as it was.
  hex = Sha256Hex(hash.Finish());
  return true;
}

bool PackSigning::Prepare(const fs::path& keyFile, const fs::path& updater, std::string& error) {
  if (!key_.Load(keyFile, error) || !ReadWholeFile(updater, updater_, error)) return false;
  // StampKey's reason speaks of "it", so it is kept apart until the path can be put in front.
  std::string problem;
  if (!StampKey(updater_.data.get(), updater_.size, key_.Public(), problem)) {
    error = "cannot stamp the key into " + DisplayPath(updater) + ": " + problem;
    return false;
  }
  return true;
}

bool PackSigning::HashShippedFiles(std::vector<PackAction>& actions, const fs::path& newDir,
                                   PackOutput& output, FILE* err, bool errIsTerminal,
                                   std::string& error) const {
  struct Job {
    fs::path path;
    std::string name;  // as the script names the shipped file
    // Points into an element of actions, which must not grow or shrink while the jobs exist.
    std::string* hex;
  };
  std::vector<Job> jobs;
  for (PackAction& action : actions) {
    if (action.kind == PackAction::Kind::Patch) {
      fs::path patch;
      // The empty root leaves the path relative, so this only turns the separators: patches\a.bin
      // is asked for as patches/a.bin.
      if (!output.PathFor(FromScriptPath(fs::path(), action.file).generic_string(), patch, error))
        return false;
      jobs.push_back({patch, action.file, &action.sha256});
      // A patch with a full file makes two jobs. With one such patch, one copy and one deletion,
      // the progress counts three files.
      if (!action.fullFile.empty())
        jobs.push_back(
            {FromScriptPath(newDir, action.target), action.fullFile, &action.fullSha256});
    } else if (action.kind == PackAction::Kind::Copy) {
      // A copy ships the new version of its target.
      jobs.push_back({FromScriptPath(newDir, action.target), action.file, &action.sha256});
    }
  }
  // All sizes are taken before any hashing: the progress needs the total from the start, and a
  // missing file is reported early. sizes[i] belongs to jobs[i].
  uint64_t bytes = 0;
  std::vector<uint64_t> sizes;
  for (const Job& job : jobs) {
    std::error_code failure;
    sizes.push_back(fs::file_size(job.path, failure));
    if (failure) {
      error = "could not read " + DisplayPath(job.path) + ": " + failure.message();
      return false;
    }
    bytes += sizes.back();
  }
  fputs("Hashing the shipped files for the signature:\n", err);
  Progress progress(err, errIsTerminal, jobs.size(), bytes);
  for (size_t i = 0; i < jobs.size(); ++i) {
    // The digest goes straight into the action through the pointer. On failure the progress line
    // is ended first, so that a message printed later does not run on from it.
    if (!FileSha256(jobs[i].path, *jobs[i].hex, error)) {
      progress.Finish();
      return false;
    }
    progress.FileDone(jobs[i].name, sizes[i]);
  }
  progress.Finish();
  return true;
}

void PackSigning::Report(FILE* out) const {
  // 32 bytes in hex, written as the script writes its hashes.
  fprintf(out,
          "Signed with the public key %s, which the package's TarnUpdater.exe now holds.\n"
          "Authenticode-sign that TarnUpdater.exe now, if you do: once signed it cannot be "
          "packed again.\n",
          Sha256Hex(key_.Public()).c_str());
}

bool PackSigning::Write(const std::string& script, const fs::path& updater,
                        const fs::path& signature, std::string& error) const {
  const ScriptSignature bytes = key_.Sign(script);
  // Checked as the updater will check it, before the package counts.
  if (!VerifyScriptSignature(key_.Public(), script,
                             std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    error = "the script's signature does not verify with the key it was made with";
    return false;
  }
  // The signature is written only after the updater was written successfully.
  return WriteWholeFile(updater, updater_.data.get(), updater_.size, error) &&
         WriteWholeFile(signature, bytes.data(), bytes.size(), error);
}
