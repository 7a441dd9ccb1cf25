#pragma once

#include "core/UpdateEnvironment.h"

#include <string>

// The game's folder in the user's application-data folder `appData`; empty
// when that is not known.
std::string GameAppDataFolder(const std::string& appData);

// Deletes a file from the game's folder in the user's application data (a
// stale cache, old settings), `folder` as GameAppDataFolder gave it. Whether
// it worked is logged; the run goes on.
void DeleteAppDataFile(const UpdateEnvironment& environment, const std::string& folder,
                       const char* target);

// Deletes a file of the install folder that the new version no longer has.
// A file already gone is no failure; one that is held is retried like a held
// file. False, with the path the player should look for in `failed`, when it
// is still there.
bool DeleteInstalledFile(const UpdateEnvironment& environment, const std::string& installPath,
                         const char* target, std::string& failed);
