#pragma once

// How a run ended, as the program's exit code tells the launcher that
// started it. The numbers are part of the updater's interface: never change
// one, only add.
enum ExitCode : int {
  // The update applied, or the game already had it. A check alone: it can be applied.
  kExitApplied = 0,
  // Refused before any change: the check found a problem, the script is not
  // the publisher's, the release would take the game back, no administrator
  // rights, an interrupted run's journal that could not be used, a process
  // waited for that did not end, a command line it does not take. A check
  // alone: the update cannot be applied.
  kExitRefused = 1,
  // The update ran, but some copies or deletes did not come about. A check
  // alone: they will fail.
  kExitActionsFailed = 2,
  // The update failed, and every file it changed was put back as it was.
  kExitPutBack = 3,
  // The update failed, and some files could not be put back: the next run
  // tries again.
  kExitNotPutBack = 4,
  // Another updater is running; this one did nothing.
  kExitAlreadyRunning = 5,
  // The updater could not read its own folder or its script, or could not
  // start its run at all.
  kExitCannotStart = 6,
};
