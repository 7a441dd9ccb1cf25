#include "core/FolderRule.h"

#include <vector>

#include "core/AsciiCase.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A path as the system reads it once made absolute: where it begins (a
// drive, a share, a volume) and the names below.
struct FolderPath {
  enum Form {
    Full,
    DriveRelative,  // "C:" or "C:x": against that drive's current folder
    RootRelative,   // "\x": against the current drive's root
    Relative,       // "x": against the current folder
    Device,         // "\\.\": the device namespace, no folder's name
    NoShare,        // "\\server" without a share
  } form = Relative;
  std::string root;
  std::vector<std::string> names;
};

std::vector<std::string> Names(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (size_t at = 0;; ++at) {
    if (at < text.size() && !IsSeparator(text[at])) {
      name += text[at];
      continue;
    }
    // Windows drops a name's closing dots and spaces ("Windows." is Windows).
    while (!name.empty() && name != "." && name != ".." &&
           (name.back() == '.' || name.back() == ' '))
      name.pop_back();
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    name.clear();
    if (at >= text.size()) return names;
  }
}

FolderPath Parse(const std::string& given) {
  FolderPath path;
  std::string text = given;
  for (char& c : text)
    if (c == '/') c = '\\';
  if (text.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    text = "\\\\" + text.substr(8);
  } else if (text.compare(0, 4, "\\\\?\\") == 0) {
    text = text.substr(4);
    // A volume by its name ("\\?\Volume{...}\") begins where a drive would.
    if (!(text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':')) {
      const size_t end = text.find('\\');
      path.form = end == 0 || text.empty() ? FolderPath::Device : FolderPath::Full;
      path.root = "\\\\?\\" + text.substr(0, end);
      if (end != std::string::npos) path.names = Names(text.substr(end));
      return path;
    }
  } else if (text.compare(0, 4, "\\\\.\\") == 0 || text.compare(0, 4, "\\??\\") == 0) {
    path.form = FolderPath::Device;
    return path;
  }
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    path.root = text.substr(0, 2);
    if (text.size() == 2 || text[2] != '\\') {
      path.form = FolderPath::DriveRelative;
      return path;
    }
    path.form = FolderPath::Full;
    path.names = Names(text.substr(2));
    return path;
  }
  if (text.compare(0, 2, "\\\\") == 0) {
    const std::vector<std::string> names = Names(text.substr(2));
    if (names.size() < 2) {
      path.form = FolderPath::NoShare;
      return path;
    }
    path.form = FolderPath::Full;
    path.root = "\\\\" + names[0] + "\\" + names[1];
    path.names.assign(names.begin() + 2, names.end());
    return path;
  }
  path.form = !text.empty() && text[0] == '\\' ? FolderPath::RootRelative : FolderPath::Relative;
  return path;
}

bool SameName(const std::string& a, const std::string& b) {
  return AsciiEqualsIgnoreCase(a.c_str(), b.c_str());
}

FolderRelation Relation(const FolderPath& a, const FolderPath& b) {
  if (a.form != FolderPath::Full || b.form != FolderPath::Full || !SameName(a.root, b.root))
    return FolderRelation::Apart;
  const size_t shared = a.names.size() < b.names.size() ? a.names.size() : b.names.size();
  for (size_t i = 0; i < shared; ++i)
    if (!SameName(a.names[i], b.names[i])) return FolderRelation::Apart;
  if (a.names.size() == b.names.size()) return FolderRelation::Same;
  return a.names.size() > b.names.size() ? FolderRelation::Inside : FolderRelation::Holds;
}

}  // namespace

bool IsFullPath(const std::string& path) { return Parse(path).form == FolderPath::Full; }

FolderRelation RelationOf(const std::string& folder, const std::string& other) {
  return Relation(Parse(folder), Parse(other));
}

std::string InstallFolderProblem(const std::string& given, const Machine::SystemFolders& system) {
  const FolderPath path = Parse(given);
  switch (path.form) {
    case FolderPath::Full:
      break;
    case FolderPath::DriveRelative:
      return "is relative to the current folder of drive " + path.root;
    case FolderPath::RootRelative:
      return "is relative to the root of the current drive";
    case FolderPath::Relative:
      return "is relative to the current folder";
    case FolderPath::Device:
      return "names a device";
    case FolderPath::NoShare:
      return "names a server without a share";
  }
  if (path.names.empty()) return "is the root of a drive";
  const auto is = [&](const std::string& folder) {
    return !folder.empty() ? Relation(path, Parse(folder)) : FolderRelation::Apart;
  };
  switch (is(system.windows)) {
    case FolderRelation::Same:
      return "is the Windows folder";
    case FolderRelation::Inside:
      return "lies in the Windows folder";
    case FolderRelation::Holds:
    case FolderRelation::Apart:
      break;
  }
  if (is(system.programFiles) == FolderRelation::Same ||
      is(system.nativeProgramFiles) == FolderRelation::Same)
    return "is a Program Files folder";
  if (is(system.programData) == FolderRelation::Same) return "is the ProgramData folder";
  if (is(system.userProfile) == FolderRelation::Same) return "is a user's profile folder";
  if (is(system.profiles) == FolderRelation::Same) return "is the folder of the users' profiles";
  // Each folder right inside that one is some user's profile.
  if (is(system.profiles) == FolderRelation::Inside &&
      path.names.size() == Parse(system.profiles).names.size() + 1)
    return "is a user's profile folder";
  return std::string();
}

std::string AppDataFolderProblem(const std::string& folder, const std::string& installPath,
                                 const Machine::SystemFolders& system) {
  const struct {
    const std::string& path;
    const char* what;
  } walls[] = {{installPath, "the install folder"},
               {system.windows, "the Windows folder"},
               {system.programFiles, "a Program Files folder"},
               {system.nativeProgramFiles, "a Program Files folder"}};
  for (const auto& wall : walls) {
    if (wall.path.empty()) continue;
    const char* how = nullptr;
    switch (RelationOf(folder, wall.path)) {
      case FolderRelation::Same: how = "is "; break;
      case FolderRelation::Inside: how = "lies inside "; break;
      case FolderRelation::Holds: how = "holds "; break;
      case FolderRelation::Apart: break;
    }
    if (how != nullptr) return how + std::string(wall.what) + " '" + wall.path + "'";
  }
  return std::string();
}
