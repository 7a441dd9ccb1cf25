#include "core/Messages.h"

namespace {

const char* const kNone[] = {nullptr};
const char* const kFile[] = {"file", nullptr};
const char* const kFiles[] = {"files", nullptr};
const char* const kProblems[] = {"problems", nullptr};
const char* const kCount[] = {"count", nullptr};
const char* const kFileProgram[] = {"file", "program", nullptr};
const char* const kFileSeconds[] = {"file", "seconds", nullptr};
const char* const kFileProgramSeconds[] = {"file", "program", "seconds", nullptr};
const char* const kFileMegabytes[] = {"file", "done", "total", nullptr};
const char* const kMegabytes[] = {"megabytes", nullptr};
const char* const kNumberCount[] = {"number", "count", nullptr};

// In the order of Message.
const MessageInfo kMessages[] = {
    {"UpdateErrorCaption", "Error Updating", kNone},
    {"ReplaceErrorCaption", "Error Replacing File", kNone},
    {"NotLaunchedAsAdmin",
     "Tarn Updater must be run as an administrator to update Orlith. Right-click it and choose "
     "\"Run as administrator\".",
     kNone},
    {"UpdateNotSigned",
     "This update is not signed by the publisher of this updater, so it was not applied. Nothing "
     "has been changed. Download the update again from the publisher.",
     kNone},
    {"ScriptNotLoaded",
     "The update script '{file}' could not be loaded. The game has not been updated. Download the "
     "update again.",
     kFile},
    {"CannotApply", "The update cannot be applied:\n{problems}\nNothing has been changed.",
     kProblems},
    {"MoreInList", "and {count} more", kCount},
    {"InterruptedNotPutBack",
     "An earlier update was interrupted, and these files could not be put back as they were:\n"
     "{files}\nThe game has not been updated. Close the programs that may use the game's files "
     "and run the update again.",
     kFiles},
    {"AllPutBack",
     "The update failed, so every file it changed was put back as it was. You can run the update "
     "again.",
     kNone},
    {"NotAllPutBack",
     "The update failed, and these files could not be put back as they were:\n{files}\nRun the "
     "update again: it tries once more to put them back.",
     kFiles},
    {"FilesNotCopied", "These files could not be copied:\n{files}", kFiles},
    {"FilesNotDeleted", "These files could not be deleted:\n{files}", kFiles},
    {"NotFullyUpToDate", "The game may not be fully up to date. Run the update again.", kNone},
    {"FileUnreadable",
     "'{file}' could not be read. Close any program that may be using it, then run the update "
     "again.",
     kFile},
    {"UnexpectedVersion",
     "'{file}' is not a version this update can bring up to date. Repair or reinstall Orlith, "
     "then run the update again.",
     kFile},
    {"DamagedPackage",
     "The new version of '{file}' could not be made: the update's files may be damaged or "
     "changed. Download the update again.",
     kFile},
    {"PatchFailed",
     "'{file}' could not be patched. Make sure its drive has free space and run the update "
     "again; if it fails again, download the update again.",
     kFile},
    {"FileNotUpdated", "'{file}' could not be updated. Run the update again.", kFile},
    {"FileOutside",
     "'{file}' leads outside the game's folders, so it was not changed. Reinstall Orlith, then "
     "run the update again.",
     kFile},
    {"TargetRefused",
     "The update names '{file}', which is not one of the game's files, so it was not applied. "
     "Download the update again.",
     kFile},
    {"NoInstallFolder",
     "The game's install folder was not found, so '{file}' cannot be patched. Reinstall Orlith, "
     "then run the update again.",
     kFile},
    {"FileInUse", "'{file}' is in use by {program}. Close it, then run the update again.",
     kFileProgram},
    {"FileNotReplaced",
     "'{file}' could not be replaced. Close any program that may be using it, then run the "
     "update again.",
     kFile},
    {"CheckDamagedFile",
     "The update's file '{file}' is damaged or has been changed. Download the update again.",
     kFile},
    {"CheckDiskFull",
     "There is not enough free space on the game's drive. Free {megabytes} MB, then run the "
     "update again.",
     kMegabytes},
    {"CheckFileProblem",
     "'{file}' cannot be used for this update. Download the update again; if that does not "
     "help, reinstall Orlith.",
     kFile},
    {"CheckProblem",
     "The update cannot use the game's files as they are. Download the update again; if that "
     "does not help, reinstall Orlith.",
     kNone},
    {"OlderRelease",
     "This update would take Orlith back to an older release, so it was not applied. Download "
     "the latest update.",
     kNone},
    {"StatusChecking", "Checking the update", kNone},
    {"StatusWaitingForGame", "Waiting for Orlith to close", kNone},
    {"StatusFileInUse", "'{file}' is in use by another program: trying again for {seconds} s",
     kFileSeconds},
    {"StatusFileInUseBy", "'{file}' is in use by {program}: trying again for {seconds} s",
     kFileProgramSeconds},
    {"StatusPatching", "Patching {file}", kFile},
    {"StatusPatchingMegabytes", "Patching {file} ({done} of {total} MB)", kFileMegabytes},
    {"StatusCopying", "Copying file {number} of {count}", kNumberCount},
    {"StatusDeleting", "Deleting old file {number} of {count}", kNumberCount},
    {"StatusDone", "Done", kNone},
    {"StatusFailed", "The update did not complete", kNone},
    {"EndUpToDate", "The update is complete: Orlith is up to date.", kNone},
    {"EndIncomplete",
     "The update is over, but some files could not be copied or deleted. Run the update again.",
     kNone},
    {"EndNothingChanged", "The update was not applied. Nothing has been changed.", kNone},
    {"EndPutBack", "The update failed, and the game was put back as it was.", kNone},
    {"EndNotPutBack",
     "The update failed, and some files could not be put back. Run the update again.", kNone},
};

static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == kMessageCount,
              "one entry for each message");

}  // namespace

const MessageInfo& InfoOf(Message message) { return kMessages[static_cast<size_t>(message)]; }
