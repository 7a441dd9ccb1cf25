#pragma once

#include <windows.h>

#include <string>

// A copy of the run's log on the disk, for a player to send when an update
// went wrong: the window's text in UTF-8 after a byte-order mark (so that
// Notepad shows every name as it is), each piece written the moment it is
// logged, so a crash or a kill leaves the file up to that moment.
// Nothing here may stop or slow the update: a file that cannot be created or
// written is simply given up.
class LogFile {
 public:
  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Main thread, once the run is ours alone and before anything logs.
  // `folder` is the updater's own folder (absolute, any length); where it
  // cannot be written, the user's temporary folder is used. The previous
  // run's log there is kept as TarnUpdater.previous.log. The new log is made
  // under a name of its own and then takes the log's name: no file or link
  // that stands at either name is ever written through.
  void Open(const std::wstring& folder);
  // Any thread. Written straight through to the system (no buffering here),
  // not flushed to the disk: a power cut may lose the last lines.
  void Write(const char* text);
  void Close();

  // Where the log is being written, in UTF-8 as the log shows paths (without
  // the extended-length prefix); empty when no file took any of it.
  std::string ShownPath();

 private:
  bool OpenIn(const std::wstring& folder);

  CRITICAL_SECTION lock_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  bool written_ = false;
};
