#pragma once

#include <cstdint>
#include <string>

// What the command line asks of a run. Every switch may be given once, in
// any order and any ASCII case; anything else refuses the whole line, so a
// launcher's typo never runs an update it did not mean.
struct LaunchOptions {
  // Check the update and change nothing.
  bool check = false;
  // No window and no boxes; the run is otherwise the same.
  bool quiet = false;
  // The local named pipe (\\.\pipe\NAME) to write the run's progress to, in
  // UTF-8; empty for none.
  std::string progressPipe;
  // A process to wait for before the game is asked to close; 0 for none.
  uint32_t waitProcess = 0;
  // Why the line is refused, for the player; empty when it is taken.
  std::string refusal;
};

// `commandLine` is the whole line in UTF-8, the program's own name first,
// split as the C runtime splits it (quotes, and backslashes before a quote).
LaunchOptions ParseLaunchOptions(const std::string& commandLine);

// The switches, one a line, as the box that refuses a command line lists them.
extern const char kLaunchSwitches[];
