/*
 * Builds an update package from one or more old releases and a new one, from checking the folders
 * to the final report. Run does it in strict order: inputs are checked, folders scanned, a plan
 * made per old release and its names judged, and only then is output created. PackFiles turns the
 * plans into files and actions, the script is written from those actions, and Commit puts the
 * package in place. Steps report failure by returning false with the reason in a shared error
 * string, which Pack prints before returning 1. A dry run leaves after the planning.
 */
#include "tools/pack/Packer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "patch/CoderWorkers.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/ToolText.h"
#include "tools/pack/FilePack.h"
#include "tools/pack/FolderScan.h"
#include "tools/pack/MemoryBudget.h"
#include "tools/pack/NameRule.h"
#include "tools/pack/PackEvents.h"
#include "tools/pack/PackOutput.h"
#include "tools/pack/PackJobs.h"
#include "tools/pack/PackPlan.h"
#include "tools/pack/PackReport.h"
#include "tools/pack/Progress.h"
#include "tools/pack/DryRun.h"
#include "tools/pack/FolderMistakes.h"
#include "tools/pack/ScriptWriter.h"
#include "tools/pack/Signing.h"

namespace {

// The first two names serve twice: to find the files beside the tool when no option gives them,
// and to name them in the package, whatever the given files were called.
constexpr const char* kUpdaterName = "TarnUpdater.exe";
constexpr const char* kLocName = "Loc.xml";
constexpr const char* kScriptName = "UpdaterScript.xml";
constexpr const char* kSignatureName = "UpdaterScript.sig";

// Whether `inner` is `outer` or lies inside it, part by part (Windows ignores case).
bool IsWithin(const std::string& inner, const std::string& outer) {
  const std::vector<std::string> innerParts = PathParts(inner), outerParts = PathParts(outer);
  // Whole parts are compared, so /game/data lies within /game but /game2 does not, and equal paths
  // count as within. Nothing is looked up on disk: both paths must be resolved beforehand, or a
  // link would hide that they meet.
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

// Where a path written to would end up once the links on the way, and one at
// its end, are followed: itself resolved when it is there, else its parent.
std::string WhereWritten(const std::string& path) {
  // With /out a link to /data, a new /out/pack becomes /data/pack. When the path is missing and
  // its parent cannot be resolved, it comes back as it was given.
  std::string resolved = path, parent, reason;
  PathKind kind;
  if (LookAt(path, kind, reason, false) && kind != PathKind::Missing) {
    ResolvePath(path, resolved, reason);
  } else if (ResolvePath(ParentPath(path), parent, reason)) {
    resolved = JoinPath(parent, PathName(path));
  }
  return resolved;
}

// Gives the folder's resolved path, which the overlap checks in Run depend on. `role` is the name
// the user knows the argument by and serves the messages alone; `resolved` is meant to be used
// only after true.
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

// A path given by option wins, with no falling back to the tool's folder if it is wrong. A folder
// of the right name counts as not found, and the hint to use the option is left out when it was
// used already.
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

// Every name problem of the plans, at once: a warning when all the files it
// concerns are the same in the old release and the new (which it compares),
// refused otherwise. A problem of the new release's own names comes from
// every plan: it is a warning only when it is one in each. False when any is
// refused.
bool JudgeNames(const std::vector<FolderListing>& oldListings, const FolderListing& newListing,
                std::vector<PackPlan>& plans, PackEvents& events, std::string& error) {
  // What is known of a planned file against one old release. Comparing reads both files, so the
  // result is kept: a file named by several problems of a plan is compared once. The states start
  // afresh with each release, as the old file is another one.
  enum class State { Unknown, Changed, Same };
  struct Judged {
    // Points into the plans' own problem lists, which must therefore not grow or be reordered
    // while `judged` is in use.
    const NameProblem* problem;
    bool refused;
  };
  std::vector<Judged> judged;
  std::map<std::string, size_t> byText;
  for (size_t release = 0; release < plans.size(); ++release) {
    PackPlan& plan = plans[release];
    std::vector<State> states(plan.files.size(), State::Unknown);
    for (const NameProblem& problem : plan.problems) {
      // A problem marked `always` starts as not the same, so it is refused without any file being
      // read. Otherwise the loop ends at the first changed file, since one is enough to refuse.
      bool same = !problem.always;
      for (size_t i = 0; same && i < problem.files.size(); ++i) {
        const size_t index = problem.files[i];
        PlannedFile& file = plan.files[index];
        if (states[index] == State::Unknown) {
          // Changed unless proved otherwise: a file with no old counterpart, or one of 1000 bytes
          // that now has 1001, is settled without reading its contents.
          states[index] = State::Changed;
          if (!file.oldName.empty() && file.oldSize == file.newSize) {
            const Comparison comparison =
                CompareFiles(JoinPath(oldListings[release].root, file.oldName),
                             JoinPath(newListing.root, file.newName), error);
            if (comparison == Comparison::Failed) return false;
            if (comparison == Comparison::Same) states[index] = State::Same;
          }
          // Kept in the plan, which later steps receive. Files that no problem names, or that
          // follow a changed one in the loop, are not looked at here, so an unset flag does not
          // prove that a file differs.
          file.unchanged = states[index] == State::Same;
        }
        same = states[index] == State::Same;
      }
      // Problems of several releases are merged by their text. One that is harmless against the
      // first release but concerns a changed file in the second ends up refused, and a later
      // harmless one does not undo that.
      const auto known = byText.find(problem.text);
      if (known != byText.end()) {
        judged[known->second].refused = judged[known->second].refused || !same;
      } else {
        byText.emplace(problem.text, judged.size());
        judged.push_back({&problem, !same});
      }
    }
  }
  // Sorted by the problem's own order and then by text, so the messages do not follow the sequence
  // in which the releases were given.
  std::stable_sort(judged.begin(), judged.end(), [](const Judged& a, const Judged& b) {
    return a.problem->order != b.problem->order ? a.problem->order < b.problem->order
                                                : a.problem->text < b.problem->text;
  });
  size_t refused = 0;
  for (const Judged& problem : judged) {
    if (!problem.refused) {
      events.Warning(problem.problem->text + "; " + problem.problem->warningNote);
    } else {
      // Each refused name gets its own line here, and the count goes into `error`, which Pack
      // prints last: hence "the name above" for one and "3 names above" for three.
      events.Error(problem.problem->text);
      ++refused;
    }
  }
  if (refused == 0) return true;
  error = (refused == 1 ? std::string("the name above") : std::to_string(refused) + " names above") +
          " cannot be carried by the updater; nothing was written";
  return false;
}

// Packs the plans' files on several jobs at once, within the memory budget,
// and gathers their actions in plan order.
bool PackFiles(const PackOptions& options, FilePackContext& context,
               const ProgressSettings& settings, PackEvents& events,
               std::vector<FileOutcome>& outcomes, std::vector<PackAction>& actions,
               std::string& error) {
  // The first plan stands for all of them where the new release's files are listed; its index is
  // also the index into memory, sizes and outcomes. There must be at least one plan, as front() of
  // an empty vector is undefined.
  const PackPlan& plan = context.plans->front();
  std::vector<uint64_t> memory;
  for (size_t index = 0; index < plan.files.size(); ++index)
    memory.push_back(FilePackMemory(context, index));
  // zstd's workers, one per core for all the files at once, beside what
  // each file holds.
  const uint64_t coderMemory = context.format == patchwriter::PatchFormat::kZstd
                                   ? uint64_t(patchwriter::CoderWorkerTotal()) *
                                         patchwriter::ZstdWorkerMemory(patchwriter::kZstdLevel)
                                   : 0;
  // Sized before the jobs start, so that each job writes to its own element and the vector never
  // moves under another one.
  outcomes.assign(plan.files.size(), FileOutcome());
  std::vector<uint64_t> sizes;
  for (const PlannedFile& file : plan.files) sizes.push_back(file.newSize);
  Progress progress(settings, sizes);
  // The context and the events borrow a pointer to this local object. Both are set back to null
  // once it has finished, and no return may come in between, or they would keep a dangling
  // pointer.
  context.progress = &progress;
  events.ShowProgressOn(&progress);
  const std::vector<bool> ran = RunJobs(
      memory, options.jobs == 0 ? DefaultJobs() : options.jobs, PackMemoryBudget(coderMemory),
      [&](size_t index, unsigned job) {
        context.gate->Enter();
        // The result is held rather than returned at once, because the gate has to be left after a
        // failure as well as after a success.
        const bool packed = PackOneFile(context, index, job, outcomes[index]);
        context.gate->Leave();
        if (packed) return true;
        // The gathering loop below knows a failure by its error text, not by the value returned
        // here, so a failed file must not be left without one.
        if (outcomes[index].error.empty())
          outcomes[index].error = "could not pack " + DisplayPath(plan.files[index].newName);
        return false;
      },
      [&](size_t index) {
        // A file that failed is not counted as done and sends no event; its error is reported
        // after the jobs have ended.
        if (outcomes[index].error.empty())
          progress.FileDone(index, FileEventJson(DisplayPath(ScriptPath(plan.files[index].newName)),
                                                 outcomes[index]));
      });
  progress.Finish();
  events.ShowProgressOn(nullptr);
  context.progress = nullptr;
  // Gathered in plan order after all jobs are over, so the script's actions do not depend on which
  // job ended first. An outcome's diagnostic is printed even when that file failed.
  for (size_t index = 0; index < outcomes.size() && ran[index]; ++index) {
    FileOutcome& outcome = outcomes[index];
    // The engine's own words first, as tarn-patch would print them.
    events.Text(outcome.diagnostic);
    if (!outcome.error.empty()) {
      error = outcome.error;
      return false;
    }
    actions.insert(actions.end(), outcome.actions.begin(), outcome.actions.end());
  }
  return true;
}

// How the files' progress is shown: on standard error for a person, a live
// line on a terminal; with --json on standard output; none with -q.
ProgressSettings ProgressFor(const PackOptions& options, const PackEnvironment& environment) {
  ProgressSettings settings;
  if (options.verbosity == Verbosity::kQuiet) return settings;
  settings.style = options.json ? ProgressStyle::kJson
                   : environment.errIsTerminal ? ProgressStyle::kLive
                                               : ProgressStyle::kPlain;
  settings.stream = options.json ? environment.out : environment.err;
  // A positive interval from the environment stands as it is; 0 becomes 1 second with --json and 5
  // without. The live line does not use it, as Progress redraws that at a fixed pace of its own.
  settings.seconds = environment.progressSeconds > 0 ? environment.progressSeconds
                     : options.json                  ? 1
                                                     : 5;
  return settings;
}

bool Run(const PackOptions& options, const PackEnvironment& environment, PackEvents& events,
         std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  std::string updater, loc, newDir, outDir, reason;
  std::vector<std::string> oldDirs(options.oldDirs.size());
  if (!FindShippedFile(options.updater, environment.toolFolder, kUpdaterName, "--updater",
                       updater, error) ||
      !FindShippedFile(options.loc, environment.toolFolder, kLocName, "--loc", loc, error))
    return false;
  for (size_t release = 0; release < oldDirs.size(); ++release)
    if (!CheckFolder("OLD_DIR", options.oldDirs[release], oldDirs[release], error)) return false;
  if (!CheckFolder("NEW_DIR", options.newDir, newDir, error)) return false;
  const ReleaseFolders folders{oldDirs, options.oldDirs, newDir, options.newDir};
  if (!CheckDistinctFolders(folders, error)) return false;
  if (!AbsolutePath(options.outDir, outDir, reason)) {
    error = "could not resolve " + DisplayPath(options.outDir) + ": " + reason;
    return false;
  }
  const std::string resolvedOut = WhereWritten(outDir);
  std::vector<std::string> inputs = oldDirs;
  inputs.push_back(newDir);
  // Tested both ways: an OUT_DIR of /game/new/out would lie in a folder being read, and one of
  // /game would hold it. Equal paths fail too. All the paths compared here are in resolved form.
  for (const std::string& folder : inputs) {
    if (IsWithin(resolvedOut, folder) || IsWithin(folder, resolvedOut)) {
      error = "OUT_DIR " + DisplayPath(outDir) + " must lie outside " + DisplayPath(folder) +
              " and not hold it";
      return false;
    }
  }
  // The report is written once the package is in place: inside it, it would
  // ship unsigned or take the place of one of its files; inside a folder
  // read, it would change what was packed.
  if (!options.report.empty()) {
    // Serves the location check alone: the file itself is written later to the path as given.
    std::string report;
    if (!AbsolutePath(options.report, report, reason)) {
      error = "could not resolve " + DisplayPath(options.report) + ": " + reason;
      return false;
    }
    report = WhereWritten(report);
    inputs.push_back(resolvedOut);
    // Tested one way only, as the report may well lie in a folder that holds the others:
    // /build/report.json passes beside /build/new, while /build/new/report.json is refused.
    for (const std::string& folder : inputs) {
      if (IsWithin(report, folder)) {
        error = "the report " + DisplayPath(options.report) + " must lie outside " +
                DisplayPath(folder);
        return false;
      }
    }
  }

  PackSigning signing;
  const bool sign = !options.signingKey.empty();
  // Done before any folder is scanned, so that a key that cannot be used ends the run before the
  // long work.
  if (sign && !signing.Prepare(options.signingKey, updater, error)) return false;

  // The resolved folders, the listings and the plans all run in parallel: the same index means the
  // same old release in each.
  std::vector<FolderListing> oldListings(oldDirs.size());
  FolderListing newListing;
  for (size_t release = 0; release < oldDirs.size(); ++release)
    if (!ScanFolder(oldDirs[release], oldListings[release], error)) return false;
  if (!ScanFolder(newDir, newListing, error)) return false;
  std::vector<PackPlan> plans(oldDirs.size());
  for (size_t release = 0; release < oldDirs.size(); ++release)
    MakePlan(oldListings[release], newListing, plans[release]);
  const bool quiet = options.verbosity == Verbosity::kQuiet;
  if (!JudgeNames(oldListings, newListing, plans, events, error) ||
      !CheckSomethingChanges(folders, plans, error))
    return false;
  for (const std::string& warning : ReleaseOrderWarnings(folders, plans)) events.Warning(warning);
  // Filled in two steps: the merged removals now, since the dry run and the delete actions need
  // them, and the rest once the package is made.
  PackSummaryInput summary;
  MergeRemoved(plans, summary.removed, summary.caseRenames);
  // By now the signing key, the names and the folders have passed the same checks as in a real
  // run, so a dry run fails on them as well. It returns before any output is created, and --report
  // is not written.
  if (options.dryRun) {
    DryRunInput dry;
    for (const FolderListing& listing : oldListings) dry.oldRoots.push_back(listing.root);
    dry.oldDirsGiven = options.oldDirs;
    dry.newRoot = newListing.root;
    dry.outDirGiven = options.outDir;
    dry.plans = &plans;
    dry.removed = summary.removed;
    dry.keepRemoved = options.keepRemoved;
    dry.fullFilesFrom = options.fullFilesFrom;
    return PrintDryRun(dry, environment.out, error);
  }

  PackOutput output;
  if (!output.Create(outDir, error)) return false;
  MemoryGate gate;
  // Borrows the plans, the output and the gate, which are locals of Run and outlive it. Its
  // progress pointer is set only while PackFiles runs.
  FilePackContext context;
  for (const FolderListing& listing : oldListings) context.oldRoots.push_back(listing.root);
  context.newRoot = newListing.root;
  context.plans = &plans;
  context.fullFilesFrom = options.fullFilesFrom;
  for (const PlannedFile& file : plans.front().files)
    context.newNameKeys.insert(WindowsNameKey(file.newName));
  context.output = &output;
  context.gate = &gate;
  context.format = options.format;
  std::vector<FileOutcome> outcomes;
  std::vector<PackAction> actions;
  const ProgressSettings progress = ProgressFor(options, environment);
  if (!PackFiles(options, context, progress, events, outcomes, actions, error)) return false;
  // Once the new files are in place, so an update that stops short has taken
  // nothing away first.
  if (!options.keepRemoved) {
    for (const std::string& name : summary.removed) {
      PackAction remove;
      remove.kind = PackAction::Kind::DeleteInstalled;
      remove.target = ScriptPath(name);
      actions.push_back(remove);
    }
  }
  // These come last and as the command line gave them, without ScriptPath. keepRemoved has no say
  // over them, as it concerns installed files alone.
  for (const std::string& target : options.deleteAppData) {
    PackAction remove;
    remove.kind = PackAction::Kind::DeleteAppData;
    remove.target = target;
    actions.push_back(remove);
  }

  ScriptHeader header;
  header.language = options.language;
  header.release = options.release;
  // The texts the window shows come under the signature too.
  if (sign && (!signing.HashShippedFiles(actions, newDir, output, progress, error) ||
               !FileSha256(loc, header.locSha256, error)))
    return false;
  // All actions and the hash of the texts must be in place by now. The string made here is both
  // what gets signed and what is written as the script, so it must not change between the two.
  const std::string script = WriteScript(header, actions);
  // The chain stops at the first failure with `error` set, and each path is asked for before it is
  // written to. With a key, signing.Write gets the updater's place in the package together with
  // the signature's; without one, the updater is copied as it is.
  std::string updaterOut, locOut, scriptOut, signatureOut;
  if (!output.PathFor(kUpdaterName, updaterOut, error) ||
      !(sign ? output.PathFor(kSignatureName, signatureOut, error) &&
                   signing.Write(script, updaterOut, signatureOut, error)
             : CopyWholeFile(updater, updaterOut, error)) ||
      !output.PathFor(kLocName, locOut, error) || !CopyWholeFile(loc, locOut, error) ||
      !output.PathFor(kScriptName, scriptOut, error) ||
      !WriteWholeFile(scriptOut, reinterpret_cast<const unsigned char*>(script.data()),
                      script.size(), error))
    return false;
  // The shipped Loc.xml is the one hashed: read back, as a copy gone wrong
  // would otherwise be signed as right.
  if (sign) {
    std::string shippedLoc;
    if (!FileSha256(locOut, shippedLoc, error)) return false;
    if (shippedLoc != header.locSha256) {
      error = "the shipped " + std::string(kLocName) + " is not the file given; nothing was written";
      return false;
    }
  }
  summary.outDir = outDir;
  summary.newDir = options.newDir;
  summary.oldDirs = options.oldDirs;
  summary.plans = &plans;
  summary.outcomes = &outcomes;
  summary.keepRemoved = options.keepRemoved;
  summary.release = options.release;
  summary.signedPackage = sign;
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string report;
  // The text is made before Commit but written only after it succeeds, so this run writes no
  // report for a package that did not get into place. The time it gives therefore leaves out the
  // commit.
  if (!options.report.empty()) report = ReportJson(summary);
  if (!output.Commit(error)) return false;
  // The package is in place; a report that cannot be written fails the run
  // all the same, as a pipeline relies on it.
  if (!options.report.empty() &&
      !WriteWholeFile(options.report, reinterpret_cast<const unsigned char*>(report.data()),
                      report.size(), error))
    return false;
  const char* const noRelease =
      "no --release and --order, so the package does not say which release it brings: updaters "
      "cannot refuse it on a game at a newer release";
  // A program reading the lines takes the summary as the run's last word.
  if (events.json()) {
    if (!options.release) events.Warning(noRelease);
    events.Json(SummaryEventJson(summary));
    return true;
  }
  if (options.verbosity == Verbosity::kVerbose) PrintDecisions(environment.out, summary);
  // With -q the run ends here, so the summary, the signing report and the warning about a missing
  // release below are all left out.
  if (quiet) return true;
  PrintSummary(environment.out, summary);
  if (sign) signing.Report(environment.out);
  if (!options.release) events.Warning(noRelease);

  return true;
}

}  // namespace

// Turns the outcome of Run into the exit code. A failure's reason is printed here and nowhere
// else, after any lines already given for single names.
int Pack(const PackOptions& options, const PackEnvironment& environment) {
  PackEvents events(options.json, options.verbosity == Verbosity::kQuiet, environment.out,
                    environment.err);
  std::string error;
  if (Run(options, environment, events, error)) return 0;
  events.Error(error);
  return 1;
}
