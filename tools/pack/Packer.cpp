#include "tools/pack/Packer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "patch/ApplyPatch.h"
#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/ToolText.h"
#include "tools/pack/FolderScan.h"
#include "tools/pack/MemoryBudget.h"
#include "tools/pack/NameRule.h"
#include "tools/pack/PackOutput.h"
#include "tools/pack/PackJobs.h"
#include "tools/pack/PackPlan.h"
#include "tools/pack/Progress.h"
#include "tools/pack/ScriptWriter.h"
#include "tools/pack/Signing.h"

namespace {

constexpr const char* kUpdaterName = "TarnUpdater.exe";
constexpr const char* kLocName = "Loc.xml";
constexpr const char* kScriptName = "UpdaterScript.xml";
constexpr const char* kSignatureName = "UpdaterScript.sig";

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

// Whether `inner` is `outer` or lies inside it, part by part (Windows ignores case).
bool IsWithin(const std::string& inner, const std::string& outer) {
  const std::vector<std::string> innerParts = PathParts(inner), outerParts = PathParts(outer);
  if (innerParts.size() < outerParts.size()) return false;
  for (size_t i = 0; i < outerParts.size(); ++i) {
#ifdef _WIN32
    if (WindowsNameKey(innerParts[i]) != WindowsNameKey(outerParts[i])) return false;
#else
    if (innerParts[i] != outerParts[i]) return false;
#endif
  }
  return true;
}

bool CheckFolder(const char* role, const std::string& folder, std::string& resolved,
                 std::string& error) {
  PathKind kind;
  std::string reason;
  if (!LookAt(folder, kind, reason)) {
    error = "could not look at " + DisplayPath(folder) + ": " + reason;
    return false;
  }
  if (kind == PathKind::Missing) {
    error = std::string(role) + " " + DisplayPath(folder) + " does not exist";
    return false;
  }
  if (kind != PathKind::Folder) {
    error = std::string(role) + " " + DisplayPath(folder) + " is not a folder";
    return false;
  }
  if (!ResolvePath(folder, resolved, reason)) {
    error = "could not resolve " + DisplayPath(folder) + ": " + reason;
    return false;
  }
  return true;
}

bool FindShippedFile(const std::string& given, const std::string& toolFolder, const char* name,
                     const char* option, std::string& found, std::string& error) {
  found = given.empty() ? JoinPath(toolFolder, name) : given;
  PathKind kind;
  std::string reason;
  if (LookAt(found, kind, reason) && kind == PathKind::File) return true;
  error = std::string(name) + " was not found at " + DisplayPath(found) +
          (given.empty() ? std::string(" (beside tarn-pack); give it with ") + option + " FILE"
                         : std::string());
  return false;
}

// The CRC-32 of a file a block at a time: a file shipped whole may be larger
// than a 32-bit tool could hold.
bool StreamedCrc(const std::string& path, uint32_t& crc, std::string& error) {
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
bool ShipFile(const std::string& newPath, const PlannedFile& file, PackOutput& output,
              PackAction& action, std::string& error) {
  std::string shipped;
  action.kind = PackAction::Kind::Copy;
  action.file = ScriptPath("files/" + file.newName);
  return output.PathFor("files/" + file.newName, shipped, error) &&
         CopyWholeFile(newPath, shipped, error) && StreamedCrc(newPath, action.newCrc, error);
}

// A changed file that goes as it is.
bool ShipWhole(const std::string& newPath, const PlannedFile& file, PackOutput& output,
               PackAction& action, Tally& tally, std::string& error) {
  if (!ShipFile(newPath, file, output, action, error)) return false;
  ++tally.copiedWhole;
  tally.changedBytes += file.newSize;
  tally.shippedBytes += file.newSize;
  return true;
}

// Makes a patch, keeps it only if it is smaller than the file, and has the
// engine rebuild the new file from it before it counts.
bool PackChangedFile(const std::string& oldPath, const std::string& newPath,
                     const PlannedFile& file,
                     const std::optional<uint64_t>& fullFilesFrom, PackOutput& output,
                     unsigned job, MemoryGate& gate, PackAction& action, Tally& tally,
                     std::string& diagnostic, std::string& error) {
  std::vector<unsigned char> patch;
  {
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
      patchwriter::TryComputeDifference(oldBytes.data.get(), oldBytes.size, newBytes.data.get(),
                                        newBytes.size, content);
      gate.Together();
    }
    // Compressing needs room of its own: the inputs go first.
    oldBytes = FileBytes();
    newBytes = FileBytes();
    if (!patchwriter::AssemblePatch(content, 9, patch)) {
      error = "bzip2 compression failed for " + DisplayPath(file.newName);
      return false;
    }
  }
  if (patch.size() >= file.newSize) return ShipWhole(newPath, file, output, action, tally, error);
  tally.changedBytes += file.newSize;
  std::string shipped;
  action.kind = PackAction::Kind::Patch;
  action.file = ScriptPath("patches/" + file.newName + ".bsdiff");
  if (!output.PathFor("patches/" + file.newName + ".bsdiff", shipped, error) ||
      !WriteWholeFile(shipped, patch.data(), patch.size(), error))
    return false;

  const std::string check = output.Scratch(job);
  const bool rebuilt =
      ApplyPatchFiles(oldPath.c_str(), check.c_str(), shipped.c_str(), &diagnostic);
  if (!rebuilt || CompareFiles(check, newPath, error) != Comparison::Same) {
    error = "the patch made for " + DisplayPath(file.newName) +
            " does not rebuild the new file with the updater's engine; nothing was written";
    return false;
  }
  std::string ignored;
  RemoveFile(check, ignored);
  ++tally.patched;
  tally.shippedBytes += patch.size();

  // For installations whose copy of the file was changed (a modded or damaged
  // file): the updater puts the whole new file in its place.
  if (fullFilesFrom && file.newSize >= *fullFilesFrom) {
    std::string whole;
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

bool PackFile(const FolderListing& oldListing, const FolderListing& newListing,
              const PlannedFile& file, const std::optional<uint64_t>& fullFilesFrom,
              PackOutput& output, unsigned job, MemoryGate& gate, FileResult& result) {
  std::vector<PackAction>& actions = result.actions;
  Tally& tally = result.tally;
  std::string& error = result.error;
  const std::string newPath = JoinPath(newListing.root, file.newName);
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
  const std::string oldPath = JoinPath(oldListing.root, file.oldName);
  if (file.unchanged) {
    ++tally.unchanged;
    return true;
  }
  if (file.oldSize == file.newSize) {
    const Comparison same = CompareFiles(oldPath, newPath, error);
    if (same == Comparison::Failed) return false;
    if (same == Comparison::Same) {
      ++tally.unchanged;
      return true;
    }
  }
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

void PrintNames(FILE* out, const std::vector<std::string>& names) {
  for (const std::string& name : names) PrintText(out, "  " + DisplayPath(ScriptPath(name)) + "\n");
}

void PrintReport(FILE* out, const std::string& outDir, const PackPlan& plan, bool keepRemoved,
                 const Tally& tally) {
  if (!plan.removed.empty()) {
    PrintText(out, keepRemoved ? "Removed from the game but kept by --keep-removed, so these stay "
                                 "in the installation:\n"
                               : "Deleted from the installation by the update:\n");
    PrintNames(out, plan.removed);
  }
  if (!plan.caseRenames.empty()) {
    PrintText(out, "The same file with its name in other case (Windows ignores case; the updater "
                   "cannot rename, so the installed name may keep its old case):\n");
    PrintNames(out, plan.caseRenames);
  }
  const size_t copied = tally.copiedNew + tally.copiedWhole;
  PrintFormatted(out,
                 "Wrote %s: %zu patched, %zu copied (%zu new, %zu whole), %zu unchanged, %zu "
                 "removed.\n",
                 DisplayPath(outDir).c_str(), tally.patched, copied, tally.copiedNew,
                 tally.copiedWhole, tally.unchanged, plan.removed.size());
  if (!tally.tooLarge.empty()) {
    PrintText(out, "Shipped whole, as a patch cannot describe files of 2 GiB or more:\n");
    PrintNames(out, tally.tooLarge);
  }
  if (tally.fullFiles > 0)
    PrintFormatted(out,
                   "Also shipped whole, for installed files that cannot be patched: %zu of the "
                   "patched files, %llu bytes (counted below).\n",
                   tally.fullFiles, static_cast<unsigned long long>(tally.fullFileBytes));
  PrintFormatted(out,
                 "Shipped %llu bytes of patches and whole files for %llu bytes of changed and new "
                 "files",
                 static_cast<unsigned long long>(tally.shippedBytes),
                 static_cast<unsigned long long>(tally.changedBytes));
  if (tally.changedBytes > 0)
    PrintFormatted(out, " (%.1f %%)",
                   100.0 * double(tally.shippedBytes) / double(tally.changedBytes));
  PrintText(out, ".\n");
}

// Every name problem of the plan, at once: a warning when all the files it
// concerns are the same in both folders (which it compares), refused
// otherwise. False when any is refused.
bool JudgeNames(const FolderListing& oldListing, const FolderListing& newListing, PackPlan& plan,
                FILE* err, std::string& error) {
  enum class State { Unknown, Changed, Same };
  std::vector<State> states(plan.files.size(), State::Unknown);
  size_t refused = 0;
  for (const NameProblem& problem : plan.problems) {
    bool same = !problem.always;
    for (size_t i = 0; same && i < problem.files.size(); ++i) {
      const size_t index = problem.files[i];
      PlannedFile& file = plan.files[index];
      if (states[index] == State::Unknown) {
        states[index] = State::Changed;
        if (!file.oldName.empty() && file.oldSize == file.newSize) {
          const Comparison comparison =
              CompareFiles(JoinPath(oldListing.root, file.oldName),
                           JoinPath(newListing.root, file.newName), error);
          if (comparison == Comparison::Failed) return false;
          if (comparison == Comparison::Same) states[index] = State::Same;
        }
        file.unchanged = states[index] == State::Same;
      }
      same = states[index] == State::Same;
    }
    if (same) {
      PrintText(err, "tarn-pack: warning: " + problem.text + "; " + problem.warningNote + "\n");
    } else {
      PrintText(err, "tarn-pack: " + problem.text + "\n");
      ++refused;
    }
  }
  if (refused == 0) return true;
  error = (refused == 1 ? std::string("the name above") : std::to_string(refused) + " names above") +
          " cannot be carried by the updater; nothing was written";
  return false;
}

// Packs the plan's files on several jobs at once, within the memory budget,
// and gathers their actions and tallies in plan order.
bool PackFiles(const PackOptions& options, const FolderListing& oldListing,
               const FolderListing& newListing, const PackPlan& plan, PackOutput& output,
               const PackEnvironment& environment, std::vector<PackAction>& actions,
               Tally& tally, std::string& error) {
  std::vector<uint64_t> memory;
  for (const PlannedFile& file : plan.files)
    memory.push_back(PackFileMemory(file.oldSize, file.newSize, !file.oldName.empty()));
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
        if (results[index].error.empty())
          results[index].error = "could not pack " + DisplayPath(plan.files[index].newName);
        return false;
      },
      [&](size_t index) {
        if (results[index].error.empty())
          progress.FileDone(DisplayPath(ScriptPath(plan.files[index].newName)),
                            plan.files[index].newSize);
      });
  progress.Finish();
  for (size_t index = 0; index < results.size() && ran[index]; ++index) {
    FileResult& result = results[index];
    // The engine's own words first, as tarn-patch would print them.
    PrintText(stdout, result.diagnostic);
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
  std::string updater, loc, oldDir, newDir, outDir, reason;
  if (!FindShippedFile(options.updater, environment.toolFolder, kUpdaterName, "--updater",
                       updater, error) ||
      !FindShippedFile(options.loc, environment.toolFolder, kLocName, "--loc", loc, error) ||
      !CheckFolder("OLD_DIR", options.oldDir, oldDir, error) ||
      !CheckFolder("NEW_DIR", options.newDir, newDir, error))
    return false;
  if (!AbsolutePath(options.outDir, outDir, reason)) {
    error = "could not resolve " + DisplayPath(options.outDir) + ": " + reason;
    return false;
  }
  // Where OUT_DIR would end up once the links on the way are followed.
  std::string resolvedOut = outDir, resolvedParent;
  PathKind kind;
  if (LookAt(outDir, kind, reason) && kind == PathKind::Folder) {
    ResolvePath(outDir, resolvedOut, reason);
  } else if (ResolvePath(ParentPath(outDir), resolvedParent, reason)) {
    resolvedOut = JoinPath(resolvedParent, PathName(outDir));
  }
  for (const std::string& folder : {oldDir, newDir}) {
    if (IsWithin(resolvedOut, folder) || IsWithin(folder, resolvedOut)) {
      error = "OUT_DIR " + DisplayPath(outDir) + " must lie outside " + DisplayPath(folder) +
              " and not hold it";
      return false;
    }
  }

  PackSigning signing;
  const bool sign = !options.signingKey.empty();
  if (sign && !signing.Prepare(options.signingKey, updater, error)) return false;

  FolderListing oldListing, newListing;
  PackPlan plan;
  if (!ScanFolder(oldDir, oldListing, error) || !ScanFolder(newDir, newListing, error))
    return false;
  MakePlan(oldListing, newListing, plan);
  if (!JudgeNames(oldListing, newListing, plan, environment.err, error)) return false;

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

  if (sign && !signing.HashShippedFiles(actions, newDir, output, environment.err,
                                        environment.errIsTerminal, error))
    return false;
  const std::string script = WriteScript(options.language, actions);
  std::string updaterOut, locOut, scriptOut, signatureOut;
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
  PrintText(environment.err, "tarn-pack: " + error + "\n");
  return 1;
}
