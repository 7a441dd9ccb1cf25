/*
 * Turns the results of a pack run into text for people and JSON for programs. The functions pass
 * no state to one another: each works from the caller's input alone, and the summary, the report
 * and the summary event run the same count over it, so their figures agree. Lists are joined by
 * position: an outcome belongs to the file at the same index in the first plan, and a release has
 * one index in the folders, the plans and each outcome's shares. Indexes start at 0 in the code
 * and at 1 in the output. The plan and outcome pointers are used unchecked, and at least one plan
 * must be present.
 */
#include "tools/pack/PackReport.h"

#include "tools/pack/PackEvents.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "tools/ToolText.h"
#include "tools/pack/NameRule.h"

namespace {

// The figures of one old release over the whole package.
struct ReleaseTotals {
  // Adds up over releases to more than the package holds when releases share a patch, since the
  // patch counts for each of them.
  uint64_t uses = 0;          // bytes of the package its updater reads
  uint64_t alone = 0;         // a package from it alone, estimated from this run's choices
  bool aloneExact = true;     // false: a whole file stands in for a patch never made
  uint64_t filesWhole = 0;    // its changed and new files, whole
  // Counts for this release only: a file patched for another release is still unchanged here if
  // this one gets nothing for it.
  size_t patched = 0, whole = 0, unchanged = 0, removed = 0;
};

// Sums over all files, each counted once however many releases need it. fullFiles is a subset of
// patched, so adding the two would count files twice.
struct Totals {
  size_t patched = 0, copiedNew = 0, copiedWhole = 0, unchanged = 0, fullFiles = 0;
  std::vector<std::string> noMemory;
  uint64_t shippedBytes = 0, changedBytes = 0, fullFileBytes = 0;
  std::vector<ReleaseTotals> releases;
};

// Each patch counts once, however many releases use it; a file without patches gives 0.
uint64_t PatchBytes(const FileOutcome& outcome) {
  uint64_t bytes = 0;
  for (const MadePatch& patch : outcome.patches) bytes += patch.bytes;
  return bytes;
}

// For each name the update deletes, the old releases that have it, in order.
std::vector<std::vector<size_t>> RemovedFrom(const PackSummaryInput& input) {
  // Looks names up by their Windows key, because the merged list has one spelling for a name that
  // releases may spell differently.
  std::map<std::string, size_t> at;
  // emplace keeps the first index if two entries have the same key.
  for (size_t i = 0; i < input.removed.size(); ++i) at.emplace(WindowsNameKey(input.removed[i]), i);
  std::vector<std::vector<size_t>> from(input.removed.size());
  for (size_t release = 0; release < input.plans->size(); ++release)
    for (const std::string& name : (*input.plans)[release].removed) {
      const auto found = at.find(WindowsNameKey(name));
      // A name that is not in the merged list belongs to no entry, so it is passed over.
      if (found == at.end()) continue;
      std::vector<size_t>& releases = from[found->second];
      // Releases are visited in rising order, so comparing with the last entry is enough to list a
      // release once, even if two of its names have the same key.
      if (releases.empty() || releases.back() != release) releases.push_back(release);
    }
  return from;
}

// Example: a new file of 1000 bytes has one patch of 100 bytes for releases 1 and 2 and ships
// whole for release 3. shippedBytes grows by 1100 and changedBytes by 1000, while uses grows by
// 100, 100 and 1000. No outcome may have more shares than there are old folders, since the shares
// index totals.releases directly.
Totals Count(const PackSummaryInput& input) {
  Totals totals;
  totals.releases.resize(input.oldDirs.size());
  const std::vector<FileOutcome>& outcomes = *input.outcomes;
  for (size_t index = 0; index < outcomes.size(); ++index) {
    const FileOutcome& outcome = outcomes[index];
    switch (outcome.choice) {
      case FileOutcome::Choice::Unchanged: ++totals.unchanged; break;
      case FileOutcome::Choice::New: ++totals.copiedNew; break;
      case FileOutcome::Choice::Whole: ++totals.copiedWhole; break;
      case FileOutcome::Choice::Patched:
        ++totals.patched;
        // The comma keeps both additions under the if, so files and bytes are counted together.
        if (outcome.wholeBytes > 0) ++totals.fullFiles, totals.fullFileBytes += outcome.wholeBytes;
        break;
    }
    // Every plan is made against the same new release, so the first plan's file list serves for
    // all.
    if (outcome.noMemory) totals.noMemory.push_back(input.plans->front().files[index].newName);
    if (outcome.choice != FileOutcome::Choice::Unchanged) totals.changedBytes += outcome.newSize;
    totals.shippedBytes += PatchBytes(outcome) + outcome.wholeBytes;
    for (size_t release = 0; release < outcome.releases.size(); ++release) {
      const ReleaseShare& share = outcome.releases[release];
      ReleaseTotals& sum = totals.releases[release];
      sum.alone += share.aloneBytes;
      // Once one file is inexact, the release's sum stays inexact.
      sum.aloneExact = sum.aloneExact && share.aloneExact;
      switch (share.gets) {
        case ReleaseGets::Nothing: ++sum.unchanged; break;
        case ReleaseGets::Patch:
          ++sum.patched;
          // share.patch is an index into this outcome's patches and is read only when the release
          // gets a patch.
          sum.uses += outcome.patches[share.patch].bytes;
          sum.filesWhole += outcome.newSize;
          break;
        case ReleaseGets::Whole:
          ++sum.whole;
          sum.uses += outcome.newSize;
          sum.filesWhole += outcome.newSize;
          break;
      }
    }
  }
  // With keepRemoved nothing is deleted, so the per-release counts stay 0. The overall figure in
  // the reports is the length of input.removed and does not depend on this.
  if (!input.keepRemoved)
    for (const std::vector<size_t>& releases : RemovedFrom(input))
      for (const size_t release : releases) ++totals.releases[release].removed;
  return totals;
}

void PrintNames(FILE* out, const std::vector<std::string>& names) {
  for (const std::string& name : names) PrintText(out, "  " + DisplayPath(ScriptPath(name)) + "\n");
}

// One decimal: 250 of 1000 gives "25.0 %". A whole of 0 gives "0.0 %" rather than a division by
// zero, and results above 100 are possible, as 1100 of 1000 gives "110.0 %". The buffer holds even
// the largest 64-bit part over a whole of 1.
std::string Percent(uint64_t part, uint64_t whole) {
  char text[32];
  snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
  return text;
}

std::string Number(uint64_t value) { return std::to_string(value); }

// Also used for bare JSON numbers, so it relies on the C locale's decimal point; a locale with a
// decimal comma would make the JSON invalid.
std::string Seconds(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// A JSON array of release numbers counted from 1: indexes 0 and 2 give "[1, 3]", and an empty list
// gives "[]". The numbers match the "release" values elsewhere in the report.
std::string Releases(const std::vector<size_t>& releases) {
  std::string json = "[";
  for (size_t i = 0; i < releases.size(); ++i)
    json += (i ? ", " : "") + std::to_string(releases[i] + 1);
  return json + "]";
}

// The old releases as the command line named them, "A, B".
std::string ReleaseNames(const PackSummaryInput& input, const std::vector<size_t>& releases) {
  std::string names;
  for (size_t i = 0; i < releases.size(); ++i)
    names += (i ? ", " : "") + DisplayPath(input.oldDirs[releases[i]]);
  return names;
}

// These words are values in the report and the file events, so changing one changes what readers
// of the JSON see. The switch has no default, which lets a compiler warn when a new choice is not
// handled; Whole leaves the switch so that the function ends in a return.
const char* ChoiceName(FileOutcome::Choice choice) {
  switch (choice) {
    case FileOutcome::Choice::Unchanged: return "unchanged";
    case FileOutcome::Choice::Patched: return "patch";
    case FileOutcome::Choice::New: return "copy new";
    case FileOutcome::Choice::Whole: break;
  }
  return "copy whole";
}

}  // namespace

// Walks the first plan's files, so there must be an outcome for each of them. Deletions follow the
// files.
void PrintDecisions(FILE* out, const PackSummaryInput& input) {
  const PackPlan& plan = input.plans->front();
  for (size_t index = 0; index < plan.files.size(); ++index) {
    const FileOutcome& outcome = (*input.outcomes)[index];
    std::string line = DisplayPath(ScriptPath(plan.files[index].newName)) + ": ";
    switch (outcome.choice) {
      case FileOutcome::Choice::Unchanged: line += "unchanged"; break;
      case FileOutcome::Choice::New: line += "copy, new"; break;
      case FileOutcome::Choice::Whole:
        line += outcome.noMemory ? "whole, not the memory to patch it" : "whole, smaller than a patch";
        break;
      case FileOutcome::Choice::Patched: {
        // A patched file can still go whole to some releases; they are gathered here and named
        // after the patches.
        std::vector<size_t> whole;
        for (size_t release = 0; release < outcome.releases.size(); ++release)
          if (outcome.releases[release].gets == ReleaseGets::Whole) whole.push_back(release);
        // With folders A, B and C this can give "patch from A, B (100 bytes); whole for C".
        // Releases that get nothing for the file are not named.
        for (size_t i = 0; i < outcome.patches.size(); ++i)
          line += (i ? "; " : "") + std::string("patch from ") +
                  ReleaseNames(input, outcome.patches[i].releases) + " (" +
                  Number(outcome.patches[i].bytes) + " bytes)";
        if (!whole.empty()) line += "; whole for " + ReleaseNames(input, whole);
        break;
      }
    }
    PrintText(out, line + "\n");
  }
  // Kept files are not deleted, so they get no line here.
  if (input.keepRemoved) return;
  for (const std::string& name : input.removed)
    PrintText(out, DisplayPath(ScriptPath(name)) + ": delete\n");
}

void PrintSummary(FILE* out, const PackSummaryInput& input) {
  const Totals totals = Count(input);
  if (!input.removed.empty()) {
    PrintText(out, input.keepRemoved ? "Removed from the game but kept by --keep-removed, so these "
                                       "stay in the installation:\n"
                                     : "Deleted from the installation by the update:\n");
    PrintNames(out, input.removed);
  }
  if (!input.caseRenames.empty()) {
    PrintText(out, "The same file with its name in other case (Windows ignores case; the updater "
                   "cannot rename, so the installed name may keep its old case):\n");
    PrintNames(out, input.caseRenames);
  }
  const size_t copied = totals.copiedNew + totals.copiedWhole;
  PrintFormatted(out,
                 "Wrote %s: %zu patched, %zu copied (%zu new, %zu whole), %zu unchanged, %zu "
                 "removed.\n",
                 DisplayPath(input.outDir).c_str(), totals.patched, copied, totals.copiedNew,
                 totals.copiedWhole, totals.unchanged, input.removed.size());
  if (!totals.noMemory.empty()) {
    PrintText(out, "Shipped whole, as tarn-pack had not the memory to hold both versions for a "
                   "patch:\n");
    PrintNames(out, totals.noMemory);
  }
  // These bytes are already part of shippedBytes, hence "counted below"; the files are already
  // among the patched ones.
  if (totals.fullFiles > 0)
    PrintFormatted(out,
                   "Also shipped whole, for installed files that cannot be patched: %zu of the "
                   "patched files, %llu bytes (counted below).\n",
                   totals.fullFiles, static_cast<unsigned long long>(totals.fullFileBytes));
  // The share is left out when nothing changed, as there is no size to compare with.
  PrintText(out, "Shipped " + Number(totals.shippedBytes) +
                     " bytes of patches and whole files for " + Number(totals.changedBytes) +
                     " bytes of changed and new files" +
                     (totals.changedBytes > 0
                          ? " (" + Percent(totals.shippedBytes, totals.changedBytes) + ")"
                          : std::string()) +
                     ".\n");
  // The rest compares old releases with each other, so text that a run with one old release must
  // show belongs above this line.
  if (input.oldDirs.size() < 2) return;

  // Several old releases: what each one's players use of the package.
  PrintText(out, "For each old release: what its updater uses of the package; a package from "
                 "that release alone, estimated from this run's patches; its changed and new "
                 "files whole:\n");
  // One inexact release makes the sum an upper bound: 300 bytes exact and "at most" 500 give "at
  // most 800", and a package of 600 bytes is then "75.0 %" of that.
  uint64_t alone = 0;
  bool exact = true;
  for (size_t release = 0; release < totals.releases.size(); ++release) {
    const ReleaseTotals& sum = totals.releases[release];
    alone += sum.alone;
    exact = exact && sum.aloneExact;
    PrintText(out, "  " + std::to_string(release + 1) + " " + DisplayPath(input.oldDirs[release]) +
                       ": uses " + Number(sum.uses) + " bytes (" + std::to_string(sum.patched) +
                       " patched, " + std::to_string(sum.whole) + " whole, " +
                       std::to_string(sum.removed) + " removed); alone " +
                       (sum.aloneExact ? "" : "at most ") + Number(sum.alone) + " bytes; whole " +
                       Number(sum.filesWhole) + " bytes\n");
  }
  PrintText(out, "The package ships " + Number(totals.shippedBytes) + " bytes; packages from each old "
                 "release alone would ship " + (exact ? "" : "at most ") + Number(alone) +
                 " bytes together (this package is " + Percent(totals.shippedBytes, alone) +
                 " of that).\n");
}

// The JSON is put together by hand: names and paths go through JsonString for quoting, while
// numbers and fixed words are written directly. Commas go before every element but the first, so
// empty lists stay valid.
std::string ReportJson(const PackSummaryInput& input) {
  const Totals totals = Count(input);
  const std::vector<PackPlan>& plans = *input.plans;
  std::string json = "{\n  \"tool\": \"tarn-pack\",\n  \"version\": \"" + TarnVersionText() +
                     "\",\n  \"formatVersion\": " + std::to_string(kReportFormatVersion) + ",\n";
  json += "  \"package\": " + JsonString(DisplayPath(input.outDir)) + ",\n";
  json += "  \"newRelease\": " + JsonString(DisplayPath(input.newDir)) + ",\n";
  // The key is always written, with null when the run has no release entry.
  json += "  \"release\": " +
          (input.release ? "{\"name\": " + JsonString(input.release->name) +
                               ", \"order\": " + std::to_string(input.release->order) + "}"
                         : std::string("null")) +
          ",\n";
  json += std::string("  \"signed\": ") + (input.signedPackage ? "true" : "false") + ",\n";
  json += "  \"oldReleases\": [";
  for (size_t release = 0; release < input.oldDirs.size(); ++release)
    json += std::string(release ? ", " : "") + "{\"release\": " + std::to_string(release + 1) +
            ", \"folder\": " + JsonString(DisplayPath(input.oldDirs[release])) + "}";
  json += "],\n  \"files\": [";
  const std::vector<FileOutcome>& outcomes = *input.outcomes;
  for (size_t index = 0; index < outcomes.size(); ++index) {
    const FileOutcome& outcome = outcomes[index];
    // The releases that get a patch or the whole file; empty for a file that no release needs.
    std::vector<size_t> covers;
    std::string old = "[";
    for (size_t release = 0; release < outcome.releases.size(); ++release) {
      const ReleaseShare& share = outcome.releases[release];
      if (share.gets != ReleaseGets::Nothing) covers.push_back(release);
      // "size" is null when the release lacks the file. For a patch, the text after "gets" carries
      // a second key, "patch", with the patch file's name; the other two cases have no such key.
      old += std::string(release ? ", " : "") + "{\"release\": " + std::to_string(release + 1) +
             ", \"size\": " + (share.has ? Number(share.oldSize) : std::string("null")) +
             ", \"gets\": " +
             (share.gets == ReleaseGets::Nothing ? std::string("\"nothing\"")
              : share.gets == ReleaseGets::Whole ? std::string("\"whole\"")
                                                 : "\"patch\", \"patch\": " +
                                                       JsonString(outcome.patches[share.patch].file)) +
             ", \"aloneBytes\": " + Number(share.aloneBytes) +
             ", \"aloneExact\": " + (share.aloneExact ? "true" : "false") + "}";
    }
    old += "]";
    std::string patches = "[";
    for (size_t i = 0; i < outcome.patches.size(); ++i) {
      const MadePatch& patch = outcome.patches[i];
      patches += std::string(i ? ", " : "") + "{\"file\": " + JsonString(patch.file) +
                 ", \"oldCrc\": \"" + CrcAttribute(patch.oldCrc) +
                 "\", \"oldSize\": " + Number(patch.oldSize) + ", \"bytes\": " +
                 Number(patch.bytes) + ", \"releases\": " + Releases(patch.releases) + "}";
    }
    patches += "]";
    // "noMemory" appears only when true, so readers must take its absence as false.
    json += std::string(index ? "," : "") + "\n    {\"path\": " +
            JsonString(DisplayPath(ScriptPath(plans.front().files[index].newName))) +
            ", \"action\": \"" + ChoiceName(outcome.choice) + "\"" +
            (outcome.noMemory ? ", \"noMemory\": true" : "") +
            ", \"newSize\": " + Number(outcome.newSize) + ", \"covers\": " + Releases(covers) +
            ", \"patchBytes\": " + Number(PatchBytes(outcome)) +
            ", \"wholeBytes\": " + Number(outcome.wholeBytes) + ", \"seconds\": " +
            Seconds(outcome.seconds) + ",\n     \"patches\": " + patches + ",\n     \"old\": " + old +
            "}";
  }
  json += "\n  ],\n  \"removed\": [";
  // Runs parallel to input.removed. It is filled with keepRemoved too, so "covers" still tells
  // which releases had a file whose action is "kept".
  const std::vector<std::vector<size_t>> removedFrom = RemovedFrom(input);
  for (size_t i = 0; i < input.removed.size(); ++i) {
    const std::vector<size_t>& covers = removedFrom[i];
    json += std::string(i ? "," : "") + "\n    {\"path\": " +
            JsonString(DisplayPath(ScriptPath(input.removed[i]))) + ", \"action\": \"" +
            (input.keepRemoved ? "kept" : "delete") + "\", \"covers\": " + Releases(covers) + "}";
  }
  json += "\n  ],\n  \"totals\": {\n";
  uint64_t alone = 0;
  bool exact = true;
  // Built in the same loop that sums alone and exact, but appended last, after the totals that
  // need those sums.
  std::string perRelease;
  for (size_t release = 0; release < totals.releases.size(); ++release) {
    const ReleaseTotals& sum = totals.releases[release];
    alone += sum.alone;
    exact = exact && sum.aloneExact;
    perRelease += std::string(release ? "," : "") + "\n      {\"release\": " +
                  std::to_string(release + 1) + ", \"folder\": " +
                  JsonString(DisplayPath(input.oldDirs[release])) + ", \"usesBytes\": " +
                  Number(sum.uses) + ", \"patched\": " + std::to_string(sum.patched) +
                  ", \"whole\": " + std::to_string(sum.whole) + ", \"unchanged\": " +
                  std::to_string(sum.unchanged) + ", \"removed\": " + std::to_string(sum.removed) +
                  ", \"aloneBytes\": " + Number(sum.alone) + ", \"aloneExact\": " +
                  (sum.aloneExact ? "true" : "false") + ", \"filesWholeBytes\": " +
                  Number(sum.filesWhole) + "}";
  }
  json += "    \"shippedBytes\": " + Number(totals.shippedBytes) + ",\n";
  json += "    \"patched\": " + std::to_string(totals.patched) + ", \"copiedNew\": " +
          std::to_string(totals.copiedNew) + ", \"copiedWhole\": " +
          std::to_string(totals.copiedWhole) + ", \"unchanged\": " +
          std::to_string(totals.unchanged) + ", \"removed\": " +
          std::to_string(input.removed.size()) + ",\n";
  // Each changed file counts once here. The key of the same name under "perRelease" counts a file
  // for every release that gets it, so those values need not add up to this one.
  json += "    \"filesWholeBytes\": " + Number(totals.changedBytes) + ",\n";
  json += "    \"alonePackagesBytes\": " + Number(alone) + ", \"aloneExact\": " +
          (exact ? "true" : "false") +
          ", \"aloneFrom\": \"estimated from this run's patches, one release at a time\",\n";
  json += "    \"seconds\": " + Seconds(input.seconds) + ",\n";
  json += "    \"perRelease\": [" + perRelease + "\n    ]\n  }\n}\n";
  return json;
}

// One object without line breaks. The path is quoted as the caller passes it, without the path
// conversions that the report applies itself.
std::string FileEventJson(const std::string& path, const FileOutcome& outcome) {
  return "{\"event\":\"file\",\"path\":" + JsonString(path) + ",\"action\":\"" +
         ChoiceName(outcome.choice) + "\",\"newSize\":" + Number(outcome.newSize) +
         ",\"patchBytes\":" + Number(PatchBytes(outcome)) +
         ",\"wholeBytes\":" + Number(outcome.wholeBytes) +
         ",\"seconds\":" + Seconds(outcome.seconds) + "}";
}

// "files" counts the new release's files, unchanged ones included, and equals patched, copiedNew,
// copiedWhole and unchanged together. "removed" stands apart from that sum and also counts files
// kept by keepRemoved.
std::string SummaryEventJson(const PackSummaryInput& input) {
  const Totals totals = Count(input);
  return "{\"event\":\"summary\",\"package\":" + JsonString(DisplayPath(input.outDir)) +
         ",\"files\":" + std::to_string(input.outcomes->size()) +
         ",\"patched\":" + std::to_string(totals.patched) +
         ",\"copiedNew\":" + std::to_string(totals.copiedNew) +
         ",\"copiedWhole\":" + std::to_string(totals.copiedWhole) +
         ",\"unchanged\":" + std::to_string(totals.unchanged) +
         ",\"removed\":" + std::to_string(input.removed.size()) +
         ",\"shippedBytes\":" + Number(totals.shippedBytes) +
         ",\"signed\":" + (input.signedPackage ? "true" : "false") +
         ",\"seconds\":" + Seconds(input.seconds) + "}";
}
