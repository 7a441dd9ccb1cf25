#pragma once

#include "core/UpdateEnvironment.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/ScriptedEngine.h"

// A whole machine for the update's logic to run on, held in memory.
struct TestRig {
  MemoryFileSystem files;
  RecordingReporter reporter;
  FakeMachine machine;
  ScriptedEngine engine{files};
  UpdateEnvironment environment{files, reporter, machine, engine};
};
