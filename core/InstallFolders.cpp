#include "core/InstallFolders.h"

#include "core/Rollback.h"
#include "core/Text.h"

std::vector<std::string> FoldersOf(const std::string& installPath, const char* target) {
  std::vector<std::string> parts;
  std::string part;
  // The terminating null ends a part just as a separator does, so the last name is stored before
  // the loop breaks.
  for (const char* c = target;; ++c) {
    if (*c != '\0' && *c != '\\' && *c != '/') {
      part += *c;
      continue;
    }
    // A ".." with nothing before it is dropped, so no listed folder lies above installPath. For
    // example, "a\..\b/c.dat" leaves b and c.dat, which gives only installPath\b.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
    if (*c == '\0') break;
  }
  if (!parts.empty()) parts.pop_back();  // the file itself
  std::vector<std::string> folders;
  std::string folder = installPath;
  for (const std::string& name : parts) {
    folder += "\\" + name;
    folders.push_back(folder);
  }
  return folders;
}

bool CreateFoldersFor(const UpdateEnvironment& environment, const std::string& installPath,
                      const char* target) {
  for (const std::string& folder : FoldersOf(installPath, target)) {
    FileError error;
    switch (environment.files.Kind(folder, error)) {
      case PathKind::Folder:
        continue;
      case PathKind::File:
        environment.reporter.Log("'%s' is a file, not a folder\r\n", folder.c_str());
        return false;
      case PathKind::Unknown:
        environment.reporter.Log("'%s' could not be looked up: %s\r\n", folder.c_str(),
                                 OneLine(error.text).c_str());
        return false;
      case PathKind::Missing:
        if (environment.rollback != nullptr && !environment.rollback->MakeFolder(folder))
          return false;
        if (!environment.files.CreateFolder(folder)) {
          environment.reporter.Log("The folder '%s' could not be created\r\n", folder.c_str());
          return false;
        }
        environment.reporter.Log("Created folder '%s'\r\n", folder.c_str());
        continue;
    }
  }
  return true;
}
