/*
 * Compares two game folders and builds an update package of patches, whole files and a script. Run
 * checks the inputs, makes the plan and hands it to PackFiles, whose jobs call PackFile for one
 * file each and record the outcome in that file's own FileResult. PackFiles merges these in plan
 * order, Run adds the delete actions, and the script is written from the finished list. Commit
 * comes after the last write, so an earlier return lets PackOutput's destructor discard the
 * package.
 */
#include "tools/pack/Packer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "core/AsciiCase.h"
#include "patch/ApplyPatch.h"
#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/pack/FolderScan.h"
#include "tools/pack/MemoryBudget.h"
#include "tools/pack/NameRule.h"
#include "tools/pack/PackOutput.h"
#include "tools/pack/PackJobs.h"
#include "tools/pack/PackPlan.h"
#include "tools/pack/Progress.h"
#include "tools/pack/ScriptWriter.h"
#include "tools/pack/Signing.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdaterName = "TarnUpdater.exe";
constexpr const char* kLocName = "Loc.xml";
constexpr const char* kScriptName = "UpdaterScript.xml";
constexpr const char* kSignatureName = "UpdaterScript.sig";

// Each job fills the Tally of its own file without locking, and Add sums them after the jobs have
// ended. changedBytes counts the full size of new and changed files, shippedBytes what is sent for
// them: a 1000-byte file with a 200-byte patch and a full copy adds 1000 and 1200.
struct Tally {
  size_t patched = 0, copiedNew = 0, copiedWhole = 0, unchanged = 0;
  size_t fullFiles = 0;  // patched files also shipped whole
  // Changed files shipped whole because the patch format cannot describe them.
  std::vector<std::string> tooLarge;
  uint64_t shippedBytes = 0, changedBytes = 0, fullFileBytes = 0;

  void Add(const Tally& part) {
    patched += part.patched, copiedNew += part.copiedNew, copiedWhole += part.copiedWhole;
    unchanged += part.unchanged, fullFiles += part.fullFiles;
    tooLarge.insert(tooLarge.end(), part.tooLarge.begin(), part.tooLarge.end());
    shippedBytes += part.shippedBytes, changedBytes += part.changedBytes;
    fullFileBytes += part.fullFileBytes;
  }
};

// What packing one file gave, kept until the files before it in the plan are
// done: the script, the report and the first failure follow the plan's order
// whatever order the jobs end in.
struct FileResult {
  std::vector<PackAction> actions;
  Tally tally;
  std::string diagnostic;  // the engine's words on its check, printed in plan order
  std::string error;
};

// Absolute, without "." or "..", without a trailing separator.
fs::path Normal(const fs::path& path) {
  // '/a/b/../c/' becomes '/a/c/' and then '/a/c', so that PackOutput finds a last part to name its
  // working folder after. A root is left as it is.
  std::error_code ignored;
  fs::path normal = fs::absolute(path, ignored).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

// Whether `inner` is `outer` or lies inside it, part by part (Windows ignores case).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // Whole parts are compared, so '/games/older' is not inside '/games/old', as a plain prefix test
  // would have it, while '/games/old/out' is. Links are not followed here, so callers pass
  // resolved paths.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (b->empty()) continue;
    if (a == inner.end()) return false;
#ifdef _WIN32
    std::string x = a->string(), y = b->string();
    for (char& c : x) c = AsciiLower(c);
    for (char& c : y) c = AsciiLower(c);
    if (x != y) return false;
#else
    if (*a != *b) return false;
#endif
  }
  return true;
}

bool CheckFolder(const char* role, const fs::path& folder, fs::path& resolved, std::string& error) {
  std::error_code failure;
  const fs::file_status status = fs::status(folder, failure);
  if (!fs::exists(status)) {
    error = std::string(role) + " " + DisplayPath(folder) + " does not exist";
    return false;
  }
  if (!fs::is_directory(status)) {
    error = std::string(role) + " " + DisplayPath(folder) + " is not a folder";
    return false;
  }
  // Links are resolved so that the overlap test in Run compares real places.
  resolved = fs::canonical(folder, failure);
  if (failure) {
    error = "could not resolve " + DisplayPath(folder) + ": " + failure.message();
    return false;
  }
  return true;
}

bool FindShippedFile(const fs::path& given, const fs::path& toolFolder, const char* name,
                     const char* option, fs::path& found, std::string& error) {
  found = given.empty() ? toolFolder / name : given;
  std::error_code failure;
  if (fs::is_regular_file(found, failure)) return true;
  error = std::string(name) + " was not found at " + DisplayPath(found) +
          (given.empty() ? std::string(" (beside tarn-pack); give it with ") + option + " FILE"
                         : std::string());
  return false;
}

// The engine takes narrow paths, which on Windows are code-page strings.
bool CheckNarrow(const fs::path& path, std::string& error) {
#ifdef _WIN32
  for (const wchar_t c : path.native()) {
    if (c >= 0x80) {
      error = "tarn-pack.exe takes only folders and files whose full paths are plain ASCII: " +
              DisplayPath(path);
      return false;
    }
  }
#else
  (void)path;
  (void)error;
#endif
  return true;
}

// The CRC-32 of a file a block at a time: a file shipped whole may be larger
// than a 32-bit tool could hold.
bool StreamedCrc(const fs::path& path, uint32_t& crc, std::string& error) {
  // crc32 with a null buffer gives zlib's starting value. Each block then carries on from the sum
  // so far, with the same result as one call over the whole file.
  uLong sum = crc32(0, nullptr, 0);
  if (!ReadInBlocks(path,
                    [&](const unsigned char* block, size_t size) {
                      sum = crc32(sum, block, static_cast<uInt>(size));
                    },
                    error))
    return false;
  crc = static_cast<uint32_t>(sum);
  return true;
}

// A file that goes as it is, with a copy action carrying its checksum. Taken
// from NEW_DIR's file, not the package's copy, so that a copy gone wrong is
// caught at the player's rather than vouched for.
bool ShipFile(const fs::path& newPath, const PlannedFile& file, PackOutput& output,
              PackAction& action, std::string& error) {
  fs::path shipped;
  action.kind = PackAction::Kind::Copy;
  action.file = ScriptPath("files/" + file.newName);
  return output.PathFor("files/" + file.newName, shipped, error) &&
         CopyWholeFile(newPath, shipped, error) && StreamedCrc(newPath, action.newCrc, error);
}

// A changed file that goes as it is.
bool ShipWhole(const fs::path& newPath, const PlannedFile& file, PackOutput& output,
               PackAction& action, Tally& tally, std::string& error) {
  // The tally is touched only after the file is in place. Both byte counts are added here, so
  // PackChangedFile must not add them again when it falls back to this.
  if (!ShipFile(newPath, file, output, action, error)) return false;
  ++tally.copiedWhole;
  tally.changedBytes += file.newSize;
  tally.shippedBytes += file.newSize;
  return true;
}

// Makes a patch, keeps it only if it is smaller than the file, and has the
// engine rebuild the new file from it before it counts.
bool PackChangedFile(const fs::path& oldPath, const fs::path& newPath, const PlannedFile& file,
                     const std::optional<uint64_t>& fullFilesFrom, PackOutput& output,
                     unsigned job, MemoryGate& gate, PackAction& action, Tally& tally,
                     std::string& diagnostic, std::string& error) {
  std::vector<unsigned char> patch;
  {
    // The inputs and the patch content live no longer than this block, so that only the finished
    // patch is still in memory during the check below.
    FileBytes oldBytes, newBytes;
    if (!ReadWholeFile(oldPath, oldBytes, error) || !ReadWholeFile(newPath, newBytes, error))
      return false;
    action.oldCrc = Crc32(oldBytes.data.get(), oldBytes.size);
    action.newCrc = Crc32(newBytes.data.get(), newBytes.size);
    patchwriter::PatchContent content;
    if (!patchwriter::TryComputeDifference(oldBytes.data.get(), oldBytes.size, newBytes.data.get(),
                                           newBytes.size, content)) {
      // The other files packed at once took the memory for the index.
      gate.Alone();
      // Alone has waited until no other job holds the gate, and new ones cannot enter. The two
      // inputs stay loaded, so only the difference is computed again.
      patchwriter::TryComputeDifference(oldBytes.data.get(), oldBytes.size, newBytes.data.get(),
                                        newBytes.size, content);
      // The shared hold must be back before any return, because PackFiles ends the task with
      // Leave, which releases a shared lock.
      gate.Together();
    }
    // Compressing needs room of its own: the inputs go first.
    oldBytes = FileBytes();
    newBytes = FileBytes();
    if (!patchwriter::AssemblePatch(content, 9, patch)) {
      error = "bzip2 compression failed for " + file.newName;
      return false;
    }
  }
  // A patch of equal size saves nothing, so the file goes whole then too; an empty new file always
  // ends here. The patch exists only in memory so far, so nothing has to be taken out of the
  // package.
  if (patch.size() >= file.newSize) return ShipWhole(newPath, file, output, action, tally, error);
  tally.changedBytes += file.newSize;
  fs::path shipped;
  action.kind = PackAction::Kind::Patch;
  action.file = ScriptPath("patches/" + file.newName + ".bsdiff");
  if (!output.PathFor("patches/" + file.newName + ".bsdiff", shipped, error) ||
      !WriteWholeFile(shipped, patch.data(), patch.size(), error))
    return false;

  const fs::path check = output.Scratch(job);
  const std::string oldText = oldPath.string(), checkText = check.string(),
                    patchText = shipped.string();
  const bool rebuilt =
      ApplyPatchFiles(oldText.c_str(), checkText.c_str(), patchText.c_str(), &diagnostic);
  // Success from the engine is not enough: the rebuilt file is also compared with the one in
  // NEW_DIR. A mismatch fails the run instead of falling back to shipping the file whole.
  if (!rebuilt || CompareFiles(check, newPath, error) != Comparison::Same) {
    error = "the patch made for " + file.newName +
            " does not rebuild the new file with the updater's engine; nothing was written";
    return false;
  }
  std::error_code ignored;
  fs::remove(check, ignored);
  ++tally.patched;
  tally.shippedBytes += patch.size();

  // For installations whose copy of the file was changed (a modded or damaged
  // file): the updater puts the whole new file in its place.
  if (fullFilesFrom && file.newSize >= *fullFilesFrom) {
    fs::path whole;
    if (!output.PathFor("files/" + file.newName, whole, error) ||
        !CopyWholeFile(newPath, whole, error))
      return false;
    action.fullFile = ScriptPath("files/" + file.newName);
    ++tally.fullFiles;
    tally.fullFileBytes += file.newSize;
    tally.shippedBytes += file.newSize;
  }
  return true;
}

// Chooses what happens to one file. Without an old name it is copied; with equal content it gives
// no action, even if its name changed in case; otherwise it is patched or, past the size limit,
// shipped whole. The action joins the result only on success, so a failed file adds nothing to the
// script.
bool PackFile(const FolderListing& oldListing, const FolderListing& newListing,
              const PlannedFile& file, const std::optional<uint64_t>& fullFilesFrom,
              PackOutput& output, unsigned job, MemoryGate& gate, FileResult& result) {
  std::vector<PackAction>& actions = result.actions;
  Tally& tally = result.tally;
  std::string& error = result.error;
  const fs::path newPath = newListing.root / fs::path(file.newName);
  PackAction action;
  action.target = ScriptPath(file.newName);
  if (file.oldName.empty()) {
    if (!ShipFile(newPath, file, output, action, error)) return false;
    ++tally.copiedNew;
    tally.shippedBytes += file.newSize;
    tally.changedBytes += file.newSize;
    actions.push_back(action);
    return true;
  }
  const fs::path oldPath = oldListing.root / fs::path(file.oldName);
  // Files of different size cannot be equal, so only those of the same size are read for
  // comparison.
  if (file.oldSize == file.newSize) {
    const Comparison same = CompareFiles(oldPath, newPath, error);
    if (same == Comparison::Failed) return false;
    if (same == Comparison::Same) {
      ++tally.unchanged;
      return true;
    }
  }
  // Either side can be too large: a 3 GiB file cut to 1 GiB goes whole as well. At 2147483647
  // bytes a file may still be patched, at 2147483648 it may not.
  if (file.oldSize > kLargestFile || file.newSize > kLargestFile) {
    if (!ShipWhole(newPath, file, output, action, tally, error)) return false;
    tally.tooLarge.push_back(file.newName);
  } else if (!PackChangedFile(oldPath, newPath, file, fullFilesFrom, output, job, gate, action,
                              tally, result.diagnostic, error)) {
    return false;
  }
  actions.push_back(action);
  return true;
}

void PrintReport(FILE* out, const fs::path& outDir, const PackPlan& plan, bool keepRemoved,
                 const Tally& tally) {
  if (!plan.removed.empty()) {
    fputs(keepRemoved ? "Removed from the game but kept by --keep-removed, so these stay in the "
                        "installation:\n"
                      : "Deleted from the installation by the update:\n",
          out);
    for (const std::string& name : plan.removed) fprintf(out, "  %s\n", ScriptPath(name).c_str());
  }
  if (!plan.caseRenames.empty()) {
    fprintf(out,
            "The same file with its name in other case (Windows ignores case; the updater "
            "cannot rename, so the installed name may keep its old case):\n");
    for (const std::string& name : plan.caseRenames)
      fprintf(out, "  %s\n", ScriptPath(name).c_str());
  }
  const size_t copied = tally.copiedNew + tally.copiedWhole;
  fprintf(out, "Wrote %s: %zu patched, %zu copied (%zu new, %zu whole), %zu unchanged, %zu removed.\n",
          DisplayPath(outDir).c_str(), tally.patched, copied, tally.copiedNew, tally.copiedWhole,
          tally.unchanged, plan.removed.size());
  if (!tally.tooLarge.empty()) {
    fprintf(out, "Shipped whole, as a patch cannot describe files of 2 GiB or more:\n");
    for (const std::string& name : tally.tooLarge) fprintf(out, "  %s\n", ScriptPath(name).c_str());
  }
  if (tally.fullFiles > 0)
    fprintf(out, "Also shipped whole, for installed files that cannot be patched: %zu of the "
                 "patched files, %llu bytes (counted below).\n",
            tally.fullFiles, static_cast<unsigned long long>(tally.fullFileBytes));
  fprintf(out, "Shipped %llu bytes of patches and whole files for %llu bytes of changed and new files",
          static_cast<unsigned long long>(tally.shippedBytes),
          static_cast<unsigned long long>(tally.changedBytes));
  // With nothing changed this would divide zero by zero, so the share is left out. 200 bytes
  // shipped for 1000 changed print as 20.0 %; full copies beside the patches can take it above
  // 100.
  if (tally.changedBytes > 0)
    fprintf(out, " (%.1f %%)", 100.0 * double(tally.shippedBytes) / double(tally.changedBytes));
  fprintf(out, ".\n");
}

// Packs the plan's files on several jobs at once, within the memory budget,
// and gathers their actions and tallies in plan order.
bool PackFiles(const PackOptions& options, const FolderListing& oldListing,
               const FolderListing& newListing, const PackPlan& plan, PackOutput& output,
               const PackEnvironment& environment, std::vector<PackAction>& actions,
               Tally& tally, std::string& error) {
  // Index i means the same file in this list, in plan.files, in results and in ran, so the plan
  // must not be reordered before the merge below.
  std::vector<uint64_t> memory;
  for (const PlannedFile& file : plan.files)
    memory.push_back(PackFileMemory(file.oldSize, file.newSize, !file.oldName.empty()));
  // Sized before the jobs start: they hold references to their own elements, which growing the
  // vector would break.
  std::vector<FileResult> results(plan.files.size());
  MemoryGate gate;
  Progress progress(environment.err, environment.errIsTerminal, plan.files.size(), plan.newBytes);
  const std::vector<bool> ran = RunJobs(
      memory, options.jobs == 0 ? DefaultJobs() : options.jobs, PackMemoryBudget(),
      [&](size_t index, unsigned job) {
        gate.Enter();
        const bool packed = PackFile(oldListing, newListing, plan.files[index],
                                     options.fullFilesFrom, output, job, gate, results[index]);
        gate.Leave();
        if (packed) return true;
        // An empty error reads as success in the callback below and in the merge, so a failure
        // must not leave without text.
        if (results[index].error.empty())
          results[index].error = "could not pack " + plan.files[index].newName;
        return false;
      },
      [&](size_t index) {
        if (results[index].error.empty())
          progress.FileDone(ScriptPath(plan.files[index].newName), plan.files[index].newSize);
      });
  progress.Finish();
  // RunJobs still runs the files ahead of a failed one, so this loop meets the first failure in
  // plan order before any skipped file: if file 6 fails and then file 3, it is file 3 that is
  // reported.
  for (size_t index = 0; index < results.size() && ran[index]; ++index) {
    FileResult& result = results[index];
    // The engine's own words first, as tarn-patch would print them.
    fputs(result.diagnostic.c_str(), stdout);
    if (!result.error.empty()) {
      error = result.error;
      return false;
    }
    actions.insert(actions.end(), result.actions.begin(), result.actions.end());
    tally.Add(result.tally);
  }
  return true;
}

bool Run(const PackOptions& options, const PackEnvironment& environment, std::string& error) {
  fs::path updater, loc, oldDir, newDir;
  if (!FindShippedFile(options.updater, environment.toolFolder, kUpdaterName, "--updater",
                       updater, error) ||
      !FindShippedFile(options.loc, environment.toolFolder, kLocName, "--loc", loc, error) ||
      !CheckFolder("OLD_DIR", options.oldDir, oldDir, error) ||
      !CheckFolder("NEW_DIR", options.newDir, newDir, error))
    return false;
  std::error_code failure;
  const fs::path outDir = Normal(options.outDir);
  // OUT_DIR may not exist yet, which fs::canonical would refuse; weakly_canonical resolves the
  // part that does.
  const fs::path resolvedOut = fs::weakly_canonical(outDir, failure);
  if (failure) {
    error = "could not resolve " + DisplayPath(outDir) + ": " + failure.message();
    return false;
  }
  for (const fs::path& path : {oldDir, newDir, resolvedOut, Normal(updater), Normal(loc)})
    if (!CheckNarrow(path, error)) return false;
  for (const fs::path& folder : {oldDir, newDir}) {
    if (IsWithin(resolvedOut, folder) || IsWithin(folder, resolvedOut)) {
      error = "OUT_DIR " + DisplayPath(outDir) + " must lie outside " + DisplayPath(folder) +
              " and not hold it";
      return false;
    }
  }

  PackSigning signing;
  const bool sign = !options.signingKey.empty();
  // Done before the folders are scanned, so a key that Prepare refuses costs no packing time.
  if (sign && !signing.Prepare(options.signingKey, updater, error)) return false;

  FolderListing oldListing, newListing;
  PackPlan plan;
  if (!ScanFolder(oldDir, oldListing, error) || !ScanFolder(newDir, newListing, error) ||
      !MakePlan(oldListing, newListing, plan, error))
    return false;

  // Declared here so that each failed return from now on runs its destructor and removes the
  // working folder.
  PackOutput output;
  if (!output.Create(outDir, error)) return false;
  std::vector<PackAction> actions;
  Tally tally;
  if (!PackFiles(options, oldListing, newListing, plan, output, environment, actions, tally,
                 error))
    return false;
  // Once the new files are in place, so an update that stops short has taken
  // nothing away first.
  if (!options.keepRemoved) {
    for (const std::string& name : plan.removed) {
      PackAction remove;
      remove.kind = PackAction::Kind::DeleteInstalled;
      remove.target = ScriptPath(name);
      actions.push_back(remove);
    }
  }
  for (const std::string& target : options.deleteAppData) {
    PackAction remove;
    remove.kind = PackAction::Kind::DeleteAppData;
    remove.target = target;
    actions.push_back(remove);
  }

  // Placed after the last action has been added and before the script text is made, so that it
  // works on the full list.
  if (sign && !signing.HashShippedFiles(actions, newDir, output, environment.err,
                                        environment.errIsTerminal, error))
    return false;
  const std::string script = WriteScript(options.language, actions);
  fs::path updaterOut, locOut, scriptOut, signatureOut;
  // The chain stops at the first failure, and Commit is its last link, so the folder is renamed
  // only when each file has been written. Each PathFor precedes the write that needs its path. The
  // text given to signing.Write must be the same that is saved as the script further down, so the
  // script must not change in between.
  if (!output.PathFor(kUpdaterName, updaterOut, error) ||
      !(sign ? output.PathFor(kSignatureName, signatureOut, error) &&
                   signing.Write(script, updaterOut, signatureOut, error)
             : CopyWholeFile(updater, updaterOut, error)) ||
      !output.PathFor(kLocName, locOut, error) || !CopyWholeFile(loc, locOut, error) ||
      !output.PathFor(kScriptName, scriptOut, error) ||
      !WriteWholeFile(scriptOut, reinterpret_cast<const unsigned char*>(script.data()),
                      script.size(), error) ||
      !output.Commit(error))
    return false;
  PrintReport(environment.out, outDir, plan, options.keepRemoved, tally);
  if (sign) signing.Report(environment.out);
  return true;
}

}  // namespace

int Pack(const PackOptions& options, const PackEnvironment& environment) {
  std::string error;
  if (Run(options, environment, error)) return 0;
  fprintf(environment.err, "tarn-pack: %s\n", error.c_str());
  return 1;
}
