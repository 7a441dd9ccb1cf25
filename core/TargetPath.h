#pragma once

// Whether a `target` of the update script names a file inside its action's
// folder (the install folder, or the game's folder in application data).
// Returns null when it does; otherwise a short reason that completes
// "The target ... was refused: it ...".
const char* TargetPathProblem(const char* target);
