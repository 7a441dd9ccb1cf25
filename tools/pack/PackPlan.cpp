#include "tools/pack/PackPlan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "core/AsciiCase.h"
#include "platform/Utf8.h"
#include "tools/ToolText.h"
#include "tools/pack/NameRule.h"

namespace {

// A file of the old folder that no file of the new one continues.
constexpr size_t kRemoved = SIZE_MAX;

std::string OrderKey(const std::string& name) {
  std::string key = WindowsNameKey(name);
  for (char& c : key) c = AsciiLower(c);
  return key;
}

// Goes up one level: 'a/b/c.txt' gives 'a/b', then 'a', then an empty string, which ends the loop
// in MakePlan.
std::string ParentOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string Quoted(const std::string& name) { return "'" + DisplayPath(name) + "'"; }

// "'a' and 'b'", "'a', 'b' and 'c'".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The code points beyond ASCII written out, since the two forms of a name
// that looks alike print alike: "caf\u00E9", "cafe\u0301".
std::string Spelt(const std::string& name) {
  std::u16string units;
  if (!Utf8ToUtf16(name, units)) return DisplayPath(name);
  std::string text;
  for (size_t at = 0; at < units.size(); ++at) {
    char32_t code = units[at];
    if (code >= 0xD800 && code <= 0xDBFF && at + 1 < units.size())
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++at] - 0xDC00);
    char escape[16];
    if (code >= 0x20 && code < 0x7f) {
      text += char(code);
    } else {
      snprintf(escape, sizeof escape, code < 0x10000 ? "\\u%04X" : "\\U%08X", unsigned(code));
      text += escape;
    }
  }
  return text;
}

// One game folder's names, as the checks look them up.
struct Side {
  std::string where;  // its root, shown
  // Every file by its name, sorted, with its planned file (or kRemoved).
  std::vector<std::pair<std::string, size_t>> files;
  std::vector<std::string> entries;  // files and folders, sorted
  std::set<std::string> folders;
  std::set<std::string> keys;  // the Windows key of every entry
};

Side MakeSide(const FolderListing& listing, std::vector<std::pair<std::string, size_t>> files) {
  Side side;
  side.where = DisplayPath(listing.root);
  std::sort(files.begin(), files.end());
  side.files = std::move(files);
  for (const auto& file : side.files) side.entries.push_back(file.first);
  for (const std::string& folder : listing.folders) {
    side.entries.push_back(folder);
    side.folders.insert(folder);
  }
  std::sort(side.entries.begin(), side.entries.end());
  for (const std::string& entry : side.entries) side.keys.insert(WindowsNameKey(entry));
  return side;
}

// The files `entry` is or holds: each one that changed makes the problem an
// error, as does one the update would delete.
void Concern(const Side& side, const std::string& entry, NameProblem& problem) {
  const auto add = [&](size_t index) {
    if (index == kRemoved)
      problem.always = true;
    else
      problem.files.push_back(index);
  };
  const auto byName = [](const std::pair<std::string, size_t>& file, const std::string& name) {
    return file.first < name;
  };
  const auto exact = std::lower_bound(side.files.begin(), side.files.end(), entry, byName);
  if (exact != side.files.end() && exact->first == entry) add(exact->second);
  const std::string prefix = entry + "/";
  for (auto it = std::lower_bound(side.files.begin(), side.files.end(), prefix, byName);
       it != side.files.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    add(it->second);
}

bool WithinAny(const std::string& entry, const std::set<std::string>& folders) {
  for (std::string parent = ParentOf(entry); !parent.empty(); parent = ParentOf(parent))
    if (folders.count(parent) != 0) return true;
  return false;
}

// What follows a problem that only concerns files the update leaves alone.
std::string Unchanged(const Side& side, const std::string& entry, const NameProblem& problem) {
  if (side.folders.count(entry) == 0)
    return "it is the same in both folders, so the update leaves it as it is";
  return problem.files.empty() ? "it holds no file, so the update leaves it out"
                               : "every file in it is the same in both folders, so the update "
                                 "leaves them as they are";
}
constexpr char kUnchangedGroup[] =
    "all they hold is the same in both folders, so the update leaves them as they are";

// Names of one folder that are one name to Windows, or look alike, in each
// side: groups of entries with the same key. A group whose entries lie in
// different parents is left out: its parents form a group of their own.
using Grouping = std::string (*)(const std::string&);
std::map<std::vector<std::string>, std::string> Groups(const Side& side, Grouping key,
                                                       Grouping parentKey, bool lookAlike) {
  std::map<std::string, std::vector<std::string>> byKey;
  for (const std::string& entry : side.entries) byKey[key(entry)].push_back(entry);
  std::map<std::vector<std::string>, std::string> groups;  // members -> the first's order
  for (const auto& group : byKey) {
    const std::vector<std::string>& members = group.second;
    if (members.size() < 2) continue;
    std::set<std::string> parents, windowsKeys;
    for (const std::string& member : members) {
      parents.insert(parentKey(ParentOf(member)));
      windowsKeys.insert(WindowsNameKey(member));
    }
    // Look-alikes that Windows takes for one name are the case check's.
    if (parents.size() != 1 || (lookAlike && windowsKeys.size() < 2)) continue;
    groups.emplace(members, OrderKey(members.front()));
  }
  return groups;
}

std::string Same(const std::string& name) { return name; }

void AddGroupProblems(const Side& oldSide, const Side& newSide, bool lookAlike,
                      std::vector<NameProblem>& problems) {
  const Grouping key = lookAlike ? LookAlikeKey : WindowsNameKey;
  const Grouping parentKey = lookAlike ? WindowsNameKey : Same;
  const auto oldGroups = Groups(oldSide, key, parentKey, lookAlike);
  const auto newGroups = Groups(newSide, key, parentKey, lookAlike);
  const auto add = [&](const std::vector<std::string>& members, const std::string& order,
                       bool inOld, bool inNew) {
    NameProblem problem;
    std::vector<std::string> shown;
    for (const std::string& member : members)
      shown.push_back(Quoted(member) + (lookAlike ? " (" + Spelt(member) + ")" : ""));
    const std::string where = inOld && inNew
                                  ? oldSide.where + " and " + newSide.where + " both hold"
                                  : (inOld ? oldSide.where : newSide.where) + " holds";
    problem.text = where + " " + Listed(shown) +
                   (lookAlike ? ", the same name in two Unicode forms: Windows keeps them apart, "
                                "but no player can tell which is which"
                              : ", names that differ only in case: in a Windows folder they are "
                                "one");
    for (const std::string& member : members) {
      if (inOld) Concern(oldSide, member, problem);
      if (inNew) Concern(newSide, member, problem);
    }
    problem.warningNote = kUnchangedGroup;
    problem.order = order;
    problems.push_back(problem);
  };
  for (const auto& group : newGroups)
    add(group.first, group.second, oldGroups.count(group.first) != 0, true);
  for (const auto& group : oldGroups)
    if (newGroups.count(group.first) == 0) add(group.first, group.second, true, false);
}

// In NameOrder, each name's key made once: a release has thousands.
template <typename Item, typename NameOf>
void SortByName(std::vector<Item>& items, NameOf nameOf) {
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(OrderKey(nameOf(items[i])), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : nameOf(items[a.second]) < nameOf(items[b.second]);
  });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

}  // namespace

void MakePlan(const FolderListing& oldListing, const FolderListing& newListing, PackPlan& plan) {
  plan = PackPlan();

  // Each new file continues the old file of its exact name, or else the one
  // old file left whose name Windows takes for the same.
  std::map<std::string, size_t> oldByName;
  std::map<std::string, std::vector<size_t>> oldByKey;
  for (size_t i = 0; i < oldListing.files.size(); ++i) {
    oldByName[oldListing.files[i].relative] = i;
    oldByKey[WindowsNameKey(oldListing.files[i].relative)].push_back(i);
  }
  std::vector<bool> continued(oldListing.files.size(), false);
  std::vector<size_t> match(newListing.files.size(), kRemoved);
  for (size_t i = 0; i < newListing.files.size(); ++i) {
    const auto exact = oldByName.find(newListing.files[i].relative);
    if (exact == oldByName.end()) continue;
    match[i] = exact->second;
    continued[exact->second] = true;
  }
  for (size_t i = 0; i < newListing.files.size(); ++i) {
    if (match[i] != kRemoved) continue;
    const auto alike = oldByKey.find(WindowsNameKey(newListing.files[i].relative));
    if (alike == oldByKey.end()) continue;
    std::vector<size_t> left;
    for (const size_t candidate : alike->second)
      if (!continued[candidate]) left.push_back(candidate);
    if (left.size() != 1) continue;
    match[i] = left.front();
    continued[left.front()] = true;
  }
  for (size_t i = 0; i < newListing.files.size(); ++i) {
    PlannedFile planned;
    planned.newName = newListing.files[i].relative;
    planned.newSize = newListing.files[i].size;
    planned.newWriteTime = newListing.files[i].writeTime;
    plan.newBytes += planned.newSize;
    if (match[i] != kRemoved) {
      planned.oldName = oldListing.files[match[i]].relative;
      planned.oldSize = oldListing.files[match[i]].size;
      planned.oldWriteTime = oldListing.files[match[i]].writeTime;
      if (planned.oldName != planned.newName)
        plan.caseRenames.push_back(planned.oldName + " -> " + planned.newName);
    }
    plan.files.push_back(planned);
  }
  SortByName(plan.files, [](const PlannedFile& file) -> const std::string& { return file.newName; });

  std::vector<std::pair<std::string, size_t>> oldFiles, newFiles;
  std::set<std::string> removed;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    newFiles.emplace_back(plan.files[i].newName, i);
    if (!plan.files[i].oldName.empty()) oldFiles.emplace_back(plan.files[i].oldName, i);
  }
  for (size_t i = 0; i < oldListing.files.size(); ++i) {
    if (continued[i]) continue;
    oldFiles.emplace_back(oldListing.files[i].relative, kRemoved);
    removed.insert(oldListing.files[i].relative);
  }
  const Side oldSide = MakeSide(oldListing, oldFiles), newSide = MakeSide(newListing, newFiles);
  std::vector<NameProblem>& problems = plan.problems;

  // Names the target rule refuses, each told once, at the folder that has it.
  std::set<std::string> refused;
  for (const std::string& entry : newSide.entries) {
    if (WithinAny(entry, refused)) continue;
    const char* problem = PackNameProblem(entry);
    if (problem == nullptr) continue;
    refused.insert(entry);
    NameProblem named;
    named.text =
        Quoted(entry) + " in " + newSide.where + " cannot be carried by the updater: it " + problem;
    Concern(newSide, entry, named);
    named.warningNote = Unchanged(newSide, entry, named);
    named.order = OrderKey(entry);
    problems.push_back(named);
  }
  // One the new folder no longer has is left out: Windows could not hold the
  // name, so no installation has the file to delete.
  std::set<std::string> refusedOld;
  for (const std::string& entry : oldSide.entries) {
    if (newSide.keys.count(WindowsNameKey(entry)) != 0 || WithinAny(entry, refusedOld)) continue;
    const char* problem = PackNameProblem(entry);
    if (problem == nullptr) continue;
    refusedOld.insert(entry);
    NameProblem named;
    named.text = Quoted(entry) + " in " + oldSide.where + ", gone from " + newSide.where +
                 ", cannot be carried by the updater: it " + problem;
    named.warningNote =
        "Windows cannot hold such a name, so no installation has it to delete: "
        "the update leaves it out";
    named.order = OrderKey(entry);
    problems.push_back(named);
  }
  for (auto it = removed.begin(); it != removed.end();)
    it = refusedOld.count(*it) != 0 || WithinAny(*it, refusedOld) ? removed.erase(it) : ++it;

  AddGroupProblems(oldSide, newSide, false, problems);
  AddGroupProblems(oldSide, newSide, true, problems);

  // A name whose Unicode form changed is two names to Windows: the update
  // would add the new one beside the old and then delete the old.
  std::map<std::string, std::string> oldOnlyLookAlikes;
  for (const std::string& entry : oldSide.entries)
    if (newSide.keys.count(WindowsNameKey(entry)) == 0)
      oldOnlyLookAlikes.emplace(LookAlikeKey(entry), entry);
  std::set<std::string> reformed;
  for (const std::string& entry : newSide.entries) {
    if (oldSide.keys.count(WindowsNameKey(entry)) != 0 || WithinAny(entry, reformed)) continue;
    const auto old = oldOnlyLookAlikes.find(LookAlikeKey(entry));
    if (old == oldOnlyLookAlikes.end()) continue;
    reformed.insert(entry);
    NameProblem named;
    named.text = Quoted(entry) + " (" + Spelt(entry) + ") in " + newSide.where + " is " +
                 Quoted(old->second) + " (" + Spelt(old->second) + ") in " + oldSide.where +
                 " in another Unicode form: Windows keeps the two apart, so the update would "
                 "add the one and delete the other; give it the old form";
    named.always = true;
    named.order = OrderKey(entry);
    problems.push_back(named);
  }

  std::set<std::string> oldFolderKeys;
  for (const std::string& folder : oldListing.folders) oldFolderKeys.insert(WindowsNameKey(folder));
  // The copy makes the folders it needs, but it runs before the removed files
  // are deleted, and neither turns a folder into a file or back.
  for (const PlannedFile& file : plan.files) {
    if (!file.oldName.empty()) continue;
    NameProblem kind;
    kind.always = true;
    kind.order = OrderKey(file.newName);
    if (oldFolderKeys.count(WindowsNameKey(file.newName)) != 0) {
      kind.text = Quoted(file.newName) + " in " + newSide.where + " is a folder in " +
                  oldSide.where + ": the updater cannot replace a folder with a file";
      problems.push_back(kind);
      continue;
    }
    for (std::string parent = ParentOf(file.newName); !parent.empty(); parent = ParentOf(parent)) {
      const auto alike = oldByKey.find(WindowsNameKey(parent));
      if (alike == oldByKey.end()) continue;
      kind.text = Quoted(file.newName) + " in " + newSide.where + " lies in the folder " +
                  Quoted(parent) + ", which is a file in " + oldSide.where +
                  ": the updater cannot replace a file with a folder";
      problems.push_back(kind);
      break;
    }
  }

  for (const FolderListing* listing : {&oldListing, &newListing}) {
    for (const std::string& text : listing->unusable) {
      NameProblem unusable;
      unusable.text = text;
      unusable.always = true;
      unusable.order = OrderKey(text);
      problems.push_back(unusable);
    }
  }

  std::sort(problems.begin(), problems.end(), [](const NameProblem& a, const NameProblem& b) {
    return a.order != b.order ? a.order < b.order : a.text < b.text;
  });
  plan.removed.assign(removed.begin(), removed.end());
  const auto itself = [](const std::string& name) -> const std::string& { return name; };
  SortByName(plan.removed, itself);
  SortByName(plan.caseRenames, itself);
}

void MergeRemoved(const std::vector<PackPlan>& plans, std::vector<std::string>& removed,
                  std::vector<std::string>& caseRenames) {
  removed.clear();
  caseRenames.clear();
  std::set<std::string> keys, renames;
  for (const PackPlan& plan : plans) {
    for (const std::string& name : plan.removed)
      if (keys.insert(WindowsNameKey(name)).second) removed.push_back(name);
    for (const std::string& rename : plan.caseRenames)
      if (renames.insert(rename).second) caseRenames.push_back(rename);
  }
  const auto itself = [](const std::string& name) -> const std::string& { return name; };
  SortByName(removed, itself);
  SortByName(caseRenames, itself);
}
