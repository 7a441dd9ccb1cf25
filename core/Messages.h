#pragma once

#include <cstddef>

// Every text the player reads in the window and its boxes, by the id Loc.xml
// gives it. The log's own lines are not here: they stay in English, for
// whoever helps the player.
enum class Message {
  // Captions
  UpdateErrorCaption,
  ReplaceErrorCaption,
  // Boxes
  NotLaunchedAsAdmin,
  UpdateNotSigned,
  ScriptNotLoaded,
  CannotApply,
  MoreInList,
  InterruptedNotPutBack,
  AllPutBack,
  NotAllPutBack,
  FilesNotCopied,
  FilesNotDeleted,
  NotFullyUpToDate,
  FileUnreadable,
  UnexpectedVersion,
  DamagedPackage,
  PatchFailed,
  FileNotUpdated,
  FileOutside,
  TargetRefused,
  NoInstallFolder,
  FileInUse,
  FileNotReplaced,
  CheckDamagedFile,
  CheckDiskFull,
  CheckFileProblem,
  CheckProblem,
  OlderRelease,
  // The status line
  StatusChecking,
  StatusWaitingForGame,
  StatusFileInUse,
  StatusFileInUseBy,
  StatusPatching,
  StatusPatchingMegabytes,
  StatusCopying,
  StatusDeleting,
  StatusDone,
  StatusFailed,
  // The log's last line
  EndUpToDate,
  EndIncomplete,
  EndNothingChanged,
  EndPutBack,
  EndNotPutBack,
};

struct MessageInfo {
  const char* id;       // as Loc.xml names it
  const char* english;  // the built-in text, shown when the table has none that fits
  // The names a text must use, each at least once, written "{name}" in it;
  // null-terminated.
  const char* const* parameters;
};

constexpr size_t kMessageCount = static_cast<size_t>(Message::EndNotPutBack) + 1;

const MessageInfo& InfoOf(Message message);
