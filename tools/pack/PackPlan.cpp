/*
 * Turns two folder listings into a plan: for each new file its old counterpart, if there is one,
 * and the old files to be removed. Both listings are first indexed by lower-cased name, which also
 * rejects clashing names. Each new file is then looked up in the old index, and the results are
 * sorted so that the plan does not depend on the order of the scan.
 */
#include "tools/pack/PackPlan.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/AsciiCase.h"
#include "tools/FileIo.h"
#include "tools/pack/NameRule.h"

namespace {

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

// Goes up one level: 'a/b/c.txt' gives 'a/b', then 'a', then an empty string, which ends the loop
// in MakePlan.
std::string ParentOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string Where(const FolderListing& listing) { return DisplayPath(listing.root); }

// Every name of one folder, by its case-folded form; two names that fold
// alike would be one file on Windows.
bool IndexNames(const FolderListing& listing, std::map<std::string, std::string>& files,
                std::set<std::string>& folders, std::string& error) {
  // Files and folders share this map, so a file 'Data' clashes with a folder 'data' as well as
  // with a file of that name.
  std::map<std::string, std::string> seen;
  auto add = [&](const std::string& name) {
    const auto inserted = seen.emplace(Folded(name), name);
    if (inserted.second) return true;
    error = Where(listing) + " holds '" + inserted.first->second + "' and '" + name +
            "', names that differ only in case: in a Windows folder they are one";
    return false;
  };
  for (const std::string& folder : listing.folders) {
    if (!add(folder)) return false;
    folders.insert(Folded(folder));
  }
  for (const ScannedFile& file : listing.files) {
    if (!add(file.relative)) return false;
    files.emplace(Folded(file.relative), file.relative);
  }
  return true;
}

bool CheckName(const FolderListing& listing, const std::string& name, std::string& error) {
  if (const char* problem = PackNameProblem(name)) {
    error = "'" + name + "' in " + Where(listing) + " cannot be carried by the updater: it " +
            problem;
    return false;
  }
  return true;
}

// Case-insensitive first, so that a name and its other-case twin sit together.
bool NameOrder(const std::string& a, const std::string& b) {
  // Names equal when folded are ordered by their exact spelling, so distinct names never tie: 'b',
  // 'a', 'A' sorts to 'A', 'a', 'b'.
  const std::string foldedA = Folded(a), foldedB = Folded(b);
  return foldedA != foldedB ? foldedA < foldedB : a < b;
}

}  // namespace

bool MakePlan(const FolderListing& oldListing, const FolderListing& newListing, PackPlan& plan,
              std::string& error) {
  std::map<std::string, std::string> oldFiles, newFiles;
  std::set<std::string> oldFolders, newFolders;
  if (!IndexNames(oldListing, oldFiles, oldFolders, error) ||
      !IndexNames(newListing, newFiles, newFolders, error))
    return false;

  std::map<std::string, uint64_t> oldSizes;
  // Keyed by the exact name, which is what the old index gives back for a folded one.
  for (const ScannedFile& file : oldListing.files) oldSizes[file.relative] = file.size;

  plan = PackPlan();
  for (const ScannedFile& file : newListing.files) {
    if (!CheckName(newListing, file.relative, error)) return false;
    PlannedFile planned;
    planned.newName = file.relative;
    planned.newSize = file.size;
    plan.newBytes += file.size;
    const std::string folded = Folded(file.relative);
    const auto old = oldFiles.find(folded);
    if (old != oldFiles.end()) {
      planned.oldName = old->second;
      planned.oldSize = oldSizes[old->second];
      if (planned.oldName != planned.newName)
        plan.caseRenames.push_back(planned.oldName + " -> " + planned.newName);
    } else {
      // The copy makes the folders it needs, but it runs before the removed
      // files are deleted, and neither turns a folder into a file or back.
      if (oldFolders.count(folded) != 0) {
        error = "'" + file.relative + "' in " + Where(newListing) + " is a folder in " +
                Where(oldListing) + ": the updater cannot replace a folder with a file";
        return false;
      }
      // Each level is looked at, not just the nearest: for 'data/maps/a.bin' first 'data/maps',
      // then 'data', where an old file 'Data' would refuse the plan. A file with an old
      // counterpart needs no such test, as its parents were folders already.
      for (std::string parent = ParentOf(file.relative); !parent.empty();
           parent = ParentOf(parent)) {
        if (oldFiles.count(Folded(parent)) == 0) continue;
        error = "'" + file.relative + "' in " + Where(newListing) + " lies in the folder '" +
                parent + "', which is a file in " + Where(oldListing) +
                ": the updater cannot replace a file with a folder";
        return false;
      }
    }
    plan.files.push_back(planned);
  }
  // Compared folded, so a file renamed only in case does not count as removed. The list keeps the
  // old folder's spelling.
  for (const ScannedFile& file : oldListing.files)
    if (newFiles.count(Folded(file.relative)) == 0) plan.removed.push_back(file.relative);

  std::sort(plan.files.begin(), plan.files.end(),
            [](const PlannedFile& a, const PlannedFile& b) { return NameOrder(a.newName, b.newName); });
  std::sort(plan.removed.begin(), plan.removed.end(), NameOrder);
  std::sort(plan.caseRenames.begin(), plan.caseRenames.end(), NameOrder);
  return true;
}
