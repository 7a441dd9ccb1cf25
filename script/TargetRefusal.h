#pragma once

// Logs why a script's `target` is refused when it does not name a file inside
// its action's folder, and returns that reason (null when the target is
// fine). The caller decides what the refusal means for the run.
const char* RefuseTargetOutsideFolder(const char* target);
