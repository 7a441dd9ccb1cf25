#pragma once

#include "core/UpdateEnvironment.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/RecordingReporter.h"
#include "tests/support/ScriptedEngine.h"
#include "tests/support/VersionLine.h"

// What an updater without a publisher key (the tests' own) logs next.
constexpr char kNotChecked[] =
    "This updater carries no publisher key: the update is not checked for a signature\r\n";

// A whole machine for the update's logic to run on, held in memory.
struct TestRig {
  MemoryFileSystem files;
  RecordingReporter reporter;
  FakeMachine machine;
  ScriptedEngine engine{files};
  UpdateEnvironment environment{files, reporter, machine, engine};
};
