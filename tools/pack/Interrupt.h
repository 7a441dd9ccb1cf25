#pragma once

#include <mutex>
#include <string>

// A pack stopped from outside (Ctrl-C, SIGTERM, SIGHUP, a closed console)
// removes its working folder before it ends, so OUT_DIR and the folder
// beside it are left as they were: exit code 128 + the signal (130 for
// Ctrl-C, 143 for SIGTERM), 130 on Windows.

// For tarn-pack itself, once at its start; tests of the library in-process
// leave the process's signals alone.
void StopCleanlyWhenInterrupted();

// The working folder to remove if stopped now; empty for none. Set with
// InterruptLock() held, which the stop takes before it removes anything, so
// that whatever holds it (making the working folder or a folder in it,
// putting it in place as OUT_DIR, removing it) finishes first and nothing is
// made after the removal.
void SetInterruptedCleanup(const std::string& folder);
std::mutex& InterruptLock();
