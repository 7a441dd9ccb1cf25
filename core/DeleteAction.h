#pragma once

#include "core/UpdateEnvironment.h"

// Deletes a file from the game's folder in the user's application data (a
// stale cache, old settings). Whether it worked is logged; the run goes on.
void DeleteAppDataFile(const UpdateEnvironment& environment, const char* target);
