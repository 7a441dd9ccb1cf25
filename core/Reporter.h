#pragma once

#include <cstdint>
#include <string>

#include "platform/WideText.h"

enum class BoxIcon { Error, Warning };

// Where a run tells the player what happens: the log (the window's and the
// log file's) and message boxes. Every call returns once the player's side
// has taken it, so a step never runs before the line that announces it.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // Ready text in UTF-8, shown as it is: a "%" in a path is never a format.
  virtual void Append(const char* text) = 0;
  // Waits until the player has closed it.
  virtual void Box(const std::string& text, const char* caption, BoxIcon icon) = 0;
  // The run is over: the player may now close the window.
  virtual void RunOver() = 0;
  // Asks the window to close; it does once the run is over.
  virtual void RequestClose() = 0;
  // Where the log file is being written, as a log line shows paths; empty
  // when no file took any of the log.
  virtual std::string LogFilePath() = 0;

  // How far the whole run has come, in bytes read and written of `total`;
  // `done` never goes back, and equals `total` once the run has succeeded.
  // Called often (up to a few thousand times a run): it must not wait for
  // the player's side. Not shown by default.
  virtual void Progress(uint64_t /*done*/, uint64_t /*total*/) {}
  // A few words naming the step the run is at ("Copying 3 of 9 files").
  // `english` is the same words in English, for a launcher that follows the
  // run in its own language.
  virtual void Status(const std::string& /*text*/, const std::string& /*english*/) {}
  // The run has failed: the progress stays where it stopped, shown as failed.
  // Called before RunOver.
  virtual void RunFailed() {}

  // printf-style; output beyond 1023 bytes is cut, never inside a UTF-8
  // sequence, and bytes that are not UTF-8 are shown escaped (ShownUtf8).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
