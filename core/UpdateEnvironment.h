#pragma once

#include "core/FileSystem.h"
#include "core/Machine.h"
#include "core/PatchEngine.h"
#include "core/Reporter.h"

// Everything outside the update's own logic, handed to it explicitly.
struct UpdateEnvironment {
  FileSystem& files;
  Reporter& reporter;
  Machine& machine;
  PatchEngine& engine;
};
