#pragma once

#include <string>

#include "core/Machine.h"

// Which folders the updater may take for the game's, decided on their names
// alone, as Windows compares them: ASCII letters without case, '/' as '\',
// the extended-length prefix ("\\?\C:\x" is "C:\x") and a closing separator
// aside, "." and ".." steps resolved. Other letters are compared as they
// are: the updater asks again of each folder's real location, which the
// system names as it stores it.

enum class FolderRelation {
  Apart,
  Same,
  Inside,  // the first lies inside the second
  Holds,   // the second lies inside the first
};
// Apart as well when either is no full path.
FolderRelation RelationOf(const std::string& folder, const std::string& other);

// Whether `path` names a folder on its own, not against some current folder
// or drive ("C:", "C:x", "\x", "x") and not a device ("\\.\").
bool IsFullPath(const std::string& path);

// Why `path` is no game's install folder: completes "'...' is not a game's
// folder: it ...". Empty when it may be one.
std::string InstallFolderProblem(const std::string& path, const Machine::SystemFolders& system);

// Why the game's folder in application data (`folder`) cannot be the one its
// deletes work in, though no link stands on its way: completes "The game's
// application-data folder '...' cannot be used: it ...". Empty when it can.
std::string AppDataFolderProblem(const std::string& folder, const std::string& installPath,
                                 const Machine::SystemFolders& system);
