#pragma once

#include <string>

#include "core/Reporter.h"

// Where a script's `target` lies: inside its action's folder (the install
// folder, or the game's folder in application data), or nowhere.
struct ResolvedTarget {
  enum Outcome {
    Inside,    // `path` is the file to work on
    Refused,   // the target does not name a file inside its folder; logged
    NoFolder,  // the folder itself is not known; the action says what that means
  } outcome = NoFolder;
  // Why it was refused: completes "The target ... was refused: it ...".
  const char* problem = nullptr;
  std::string path;
};

// `folder` empty means it was not found. A refusal is logged here, the same
// for every action; what it means for the run is the action's to decide.
ResolvedTarget ResolveTarget(Reporter& reporter, const std::string& folder, const char* target);
