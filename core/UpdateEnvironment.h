#pragma once

#include "core/FileSystem.h"
#include "core/Machine.h"
#include "core/PatchEngine.h"
#include "core/Reporter.h"

class Localiser;
class Rollback;

// Everything outside the update's own logic, handed to it explicitly.
struct UpdateEnvironment {
  FileSystem& files;
  Reporter& reporter;
  Machine& machine;
  PatchEngine& engine;
  // The run's record of what it changes, so that a failure can put it all
  // back; null where nothing is kept (a check alone, an action on its own).
  Rollback* rollback = nullptr;
  // The player's words in the chosen language; null: the built-in English.
  const Localiser* localiser = nullptr;
};
