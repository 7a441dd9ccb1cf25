/*
 * Compares the old and new release folders for signs of a mistaken command line and words a
 * message for each. The first check needs nothing but the folder paths; the other two work on the
 * plans, which run parallel to the old folders, so plans[i] belongs to oldDirs[i] and
 * oldDirsGiven[i]. Resolved paths are used to compare and to open files, while messages show the
 * paths as given. The two checks stop at the first mistake, whereas the order warnings are handed
 * back for the caller to deal with.
 */
#include "tools/pack/FolderMistakes.h"

#include <set>

#include "tools/FileIo.h"
#include "tools/ToolText.h"
#include "tools/pack/NameRule.h"

namespace {

const char kWrongOrder[] = ": were OLD and NEW given in the wrong order?";

}  // namespace

bool CheckDistinctFolders(const ReleaseFolders& folders, std::string& error) {
  // Each release is compared with those before it, so a pair is tested once: release 2 against 0
  // and 1. The strings must match exactly, which relies on the paths having been resolved.
  for (size_t release = 0; release < folders.oldDirs.size(); ++release) {
    if (folders.oldDirs[release] == folders.newDir) {
      error = "NEW_DIR " + DisplayPath(folders.newDirGiven) + " is also given as OLD_DIR " +
              DisplayPath(folders.oldDirsGiven[release]) + "; nothing was written";
      return false;
    }
    for (size_t earlier = 0; earlier < release; ++earlier) {
      if (folders.oldDirs[earlier] == folders.oldDirs[release]) {
        error = "OLD_DIR " + DisplayPath(folders.oldDirsGiven[release]) +
                " is given twice (also as " + DisplayPath(folders.oldDirsGiven[earlier]) +
                "); nothing was written";
        return false;
      }
    }
  }
  return true;
}

bool CheckSomethingChanges(const ReleaseFolders& folders, const std::vector<PackPlan>& plans,
                           std::string& error) {
  for (size_t release = 0; release < plans.size(); ++release) {
    const PackPlan& plan = plans[release];
    // A removed file already makes a difference. After that, a file the old release lacks (empty
    // oldName), a name that differs only in case, or another size settles it without reading
    // anything.
    bool same = plan.removed.empty();
    for (size_t i = 0; same && i < plan.files.size(); ++i)
      same = plan.files[i].oldName == plan.files[i].newName &&
             plan.files[i].oldSize == plan.files[i].newSize;
    // Read only when nothing else tells the two apart.
    for (size_t i = 0; same && i < plan.files.size(); ++i) {
      const Comparison comparison =
          CompareFiles(JoinPath(folders.oldDirs[release], plan.files[i].oldName),
                       JoinPath(folders.newDir, plan.files[i].newName), error);
      if (comparison == Comparison::Failed) return false;
      same = comparison == Comparison::Same;
    }
    if (same) {
      error = "NEW_DIR " + DisplayPath(folders.newDirGiven) + " holds the same files as OLD_DIR " +
              DisplayPath(folders.oldDirsGiven[release]) +
              ", so an update would change nothing; nothing was written";
      return false;
    }
  }
  return true;
}

std::vector<std::string> ReleaseOrderWarnings(const ReleaseFolders& folders,
                                              const std::vector<PackPlan>& plans) {
  // Needs at least one plan, since the second test starts from plans.front().
  std::vector<std::string> warnings;
  for (size_t release = 0; release < plans.size(); ++release) {
    size_t changed = 0, older = 0;
    for (const PlannedFile& file : plans[release].files) {
      // Size alone marks a file as changed here, as no contents are read. Every changed file must
      // be strictly older: 3 of 3 warns, while 2 of 3, or one equal time, does not.
      if (file.oldName.empty() || file.oldSize == file.newSize) continue;
      ++changed;
      if (file.newWriteTime < file.oldWriteTime) ++older;
    }
    if (changed > 0 && older == changed) {
      warnings.push_back("NEW_DIR " + DisplayPath(folders.newDirGiven) + "'s " +
                         std::to_string(changed) + " changed file" + (changed == 1 ? " is" : "s are") +
                         " older by " + (changed == 1 ? "its" : "their") +
                         " last-write time than in OLD_DIR " +
                         DisplayPath(folders.oldDirsGiven[release]) + kWrongOrder);
      break;
    }
  }
  // A file every old release has that the new one lacks, and no file any
  // old release lacks.
  std::set<std::string> lackedByAll(plans.front().removed.begin(), plans.front().removed.end());
  bool addsNone = true;
  for (const PackPlan& plan : plans) {
    // Narrows the set plan by plan: {a, b} and then {b, c} leaves {b}. The first pass meets its
    // own names and changes nothing.
    std::set<std::string> common;
    for (const std::string& name : plan.removed)
      if (lackedByAll.count(name)) common.insert(name);
    lackedByAll.swap(common);
    for (const PlannedFile& file : plan.files)
      if (file.oldName.empty()) addsNone = false;
  }
  if (!lackedByAll.empty() && addsNone)
    warnings.push_back("NEW_DIR " + DisplayPath(folders.newDirGiven) + " lacks " +
                       std::to_string(lackedByAll.size()) + " file" +
                       (lackedByAll.size() == 1 ? "" : "s") + " every OLD_DIR has (" +
                       DisplayPath(ScriptPath(*lackedByAll.begin())) + (lackedByAll.size() > 1 ? ", ..." : "") +
                       ") and adds none" + kWrongOrder);
  return warnings;
}
