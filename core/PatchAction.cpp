#include "core/PatchAction.h"

#include "core/Failure.h"
#include "core/FileContent.h"
#include "core/InstallTarget.h"
#include "core/Localiser.h"
#include "platform/Utf8.h"
#include "core/Replacement.h"
#include "core/ResultHash.h"
#include "core/Rollback.h"
#include "core/Text.h"

namespace {

std::string CrcMismatch(const std::string& what, uint32_t found, uint32_t expected) {
  return what + Format("' has a CRC of 0x%.8x, was expecting 0x%.8x", found, expected);
}

class PatchAction {
 public:
  PatchAction(const UpdateEnvironment& environment, const PatchRequest& request,
              const std::string& targetPath, ChecksumCache* checksums)
      : env_(environment),
        request_(request),
        checksums_(checksums),
        targetPath_(targetPath),
        temporaryPath_(targetPath + ".patched") {}

  bool Run();

 private:
  // `line` for the log; the box says in the player's words what they can do.
  bool ReportUpdateError(const std::string& line, Message box) {
    ReportFailure(env_, line, Said(env_.localiser, box, {{"file", ShownUtf8(targetPath_)}}));
    return false;
  }
  // Whatever lies at the temporary path is of no use once the action has
  // failed: a half-written result after a full disk, or one that is not
  // the promised version.
  bool DiscardResult(const std::string& line, Message box) {
    env_.files.Delete(temporaryPath_);
    return ReportUpdateError(line, box);
  }
  bool UseWholeFile();
  bool PatchTarget(const char* patchFile);
  // In a run that keeps what it changes, a working name is the run's own:
  // a file of that name that is neither the run's nor (where `result`) the
  // new version stays where it is, and the run's file is written in the undo
  // folder instead.
  bool ChooseWorkingName(std::string& path, bool result);
  // The engine's result into `partial`, made new, flushed and then renamed
  // to the temporary path; false with the engine's diagnostic.
  bool WriteResult(const char* patchFile, const std::string& partial, std::string& diagnostic);
  // `done` begins the log line that gives the result's checksum; `subject`
  // begins the failure's sentence. The checksum is that of the bytes
  // written (see CheckedOutput), once the file is seen to hold just them.
  bool ConfirmAndReplace(const char* done, const std::string& subject);

  const UpdateEnvironment& env_;
  const PatchRequest& request_;
  ChecksumCache* checksums_;
  const std::string targetPath_;
  std::string temporaryPath_;
  WrittenContent written_;
};

bool PatchAction::ChooseWorkingName(std::string& path, bool result) {
  Rollback* rollback = env_.rollback;
  if (rollback == nullptr) return true;
  const PathKind kind = env_.files.Kind(path);
  // A link planted on the name is no file of anyone's here: it goes as a
  // name when the file is made, and what it leads to stays.
  std::string link, where;
  const bool foreign =
      kind != PathKind::Missing && !rollback->IsOwnWork(path) &&
      !env_.files.LeadsOutside(path, link, where) &&
      (!result || kind != PathKind::File || FileCrc32(env_.files, path) != request_.newCrc);
  if (!foreign) return rollback->Work(path);
  const std::string taken = path;
  if (!rollback->WorkElsewhere(path)) return false;
  env_.reporter.Log("'%s' is not this updater's and was left alone; the %s goes to '%s'\r\n",
                    taken.c_str(), result ? "result" : "file in progress", path.c_str());
  return true;
}

bool PatchAction::Run() {
  Reporter& log = env_.reporter;
  const uint32_t currentCrc =
      checksums_ != nullptr ? checksums_->Of(targetPath_) : FileCrc32(env_.files, targetPath_);
  const OldVersion* found = VersionAt(request_.versions, currentCrc);
  // The version the target is at, else the first: an action of one version
  // says what it always said.
  const OldVersion* shown =
      found != nullptr ? found : request_.versions.empty() ? nullptr : &request_.versions[0];
  const char* patchFile = shown != nullptr && shown->patchFile != nullptr ? shown->patchFile : "";
  log.Log("ApplyPatch %s %s\r\n", request_.target, patchFile);
  log.Log("(CRC 0x%.8x => 0x%.8x)\r\n", shown != nullptr ? shown->oldCrc : 0u, request_.newCrc);
  log.Log("Old Path: '%s'\r\n", targetPath_.c_str());
  log.Log("Current CRC: 0x%.8x\r\n", currentCrc);

  // A file that cannot be read also reads as 0, like an empty one and like a
  // checksum the script left out: it must never pass for the new version.
  FileError readError;
  const bool readable = env_.files.OpenForReading(targetPath_, readError) != nullptr;
  if (currentCrc == request_.newCrc && readable) {
    log.Log("Patch already applied\r\n\r\n");
    return true;
  }

  // An earlier run stopped between deleting the old file and renaming the new
  // one: the confirmed new content is still beside the missing target. A
  // name that leads elsewhere through a link is nothing this updater left.
  std::string link, where;
  if (env_.files.Kind(targetPath_) == PathKind::Missing &&
      env_.files.Kind(temporaryPath_) == PathKind::File &&
      !env_.files.LeadsOutside(temporaryPath_, link, where) &&
      FileCrc32(env_.files, temporaryPath_) == request_.newCrc) {
    if (HasPromisedSha256(env_.files, temporaryPath_, request_.newSha256)) {
      log.Log("New Path: '%s'\r\n", temporaryPath_.c_str());
      log.Log("Completing an interrupted replacement of '%s'\r\n", targetPath_.c_str());
      return Replacement(env_).MoveIntoPlace(temporaryPath_, targetPath_);
    }
    // Made to match the CRC-32, or damaged where it does not show: it is
    // no content this updater confirmed.
    log.Log("'%s' is not the new version the publisher signed (its SHA-256 differs) and was "
            "removed\r\n",
            temporaryPath_.c_str());
    if (!Replacement(env_).DeleteWithAttempts(temporaryPath_))
      return ReportUpdateError("'" + temporaryPath_ + "' could not be removed",
                               Message::FileNotUpdated);
  }

  const bool missing = !readable && readError.notFound;
  if (request_.fullFile != nullptr && (missing || (readable && found == nullptr))) {
    log.Log("%s, using the whole file '%s'\r\n",
            missing ? "The target is missing" : "Unexpected content", request_.fullFile);
    log.Log("New Path: '%s'\r\n", temporaryPath_.c_str());
    return UseWholeFile();
  }

  if (!readable)
    return ReportUpdateError("'" + targetPath_ + "' could not be read: " + OneLine(readError.text),
                             Message::FileUnreadable);
  if (found == nullptr)
    return ReportUpdateError(
        CrcMismatch("'" + targetPath_, currentCrc, shown != nullptr ? shown->oldCrc : 0u),
        Message::UnexpectedVersion);
  if (request_.versions.size() > 1)
    log.Log("Patching '%s' from the version with CRC 0x%.8x\r\n", targetPath_.c_str(),
            found->oldCrc);

  log.Log("New Path: '%s'\r\n", temporaryPath_.c_str());
  if (found->patchFile == nullptr) {
    log.Log("The patch action for '%s' has no 'patchFile' attribute\r\n\r\n", request_.target);
    return false;
  }
  return PatchTarget(found->patchFile);
}

// From here on the target holds the old version.
bool PatchAction::PatchTarget(const char* patchFile) {
  // The engine writes by name, beyond the file system's own decisions: the
  // way there is looked at once more right before it does, in case a folder
  // was swapped for a link since the check.
  // (The name itself may be a leftover link: the engine puts its result in
  // its place as a name.)
  std::string link, where;
  if (env_.files.LeadsOutside(targetPath_.substr(0, targetPath_.find_last_of("\\/")), link, where))
    return ReportUpdateError("'" + link + "' is a link to '" + where +
                                 "', outside the game's folders: '" + targetPath_ +
                                 "' was not patched",
                             Message::FileOutside);
  // The engine writes into a file of its own, named in the journal before it
  // is made: a kill from outside leaves a name the next run removes, and
  // the temporary name only ever holds a whole result.
  std::string partial = targetPath_ + ".partial";
  if (!ChooseWorkingName(temporaryPath_, true) || !ChooseWorkingName(partial, false))
    return ReportUpdateError("'" + targetPath_ + "' was not patched: the journal could not be written",
                             Message::FileNotUpdated);
  std::string diagnostic;
  if (!WriteResult(patchFile, partial, diagnostic)) {
    env_.files.DeleteAtOnce(partial);
    env_.files.Delete(temporaryPath_);
    const std::string reason = OneLine(diagnostic);
    return ReportUpdateError(
        reason.empty() ? "Error applying patch" : "Error applying patch: " + reason,
        Message::PatchFailed);
  }

  return ConfirmAndReplace("Patch applied", "Patched file '" + targetPath_);
}

bool PatchAction::WriteResult(const char* patchFile, const std::string& partial,
                              std::string& diagnostic) {
  FileError error;
  std::unique_ptr<OutputFile> out = env_.files.Create(partial, error);
  if (out == nullptr) {
    diagnostic = error.text + temporaryPath_;
    return false;
  }
  CheckedOutput checked(*out, request_.newSha256 != nullptr);
  if (!env_.engine.Apply(targetPath_, patchFile, checked, temporaryPath_, diagnostic)) return false;
  written_ = checked.Written();
  // Closed to be renamed; it goes to the disk before it replaces anything
  // (ReplaceWithConfirmed), so a flush here would only cost a second one.
  out.reset();
  if (env_.files.MoveReplacing(partial, temporaryPath_, error)) return true;
  diagnostic = error.text + temporaryPath_;
  return false;
}

// Nothing replaces the target before it is the promised version.
bool PatchAction::ConfirmAndReplace(const char* done, const std::string& subject) {
  if (!WrittenAsCounted(env_.files, temporaryPath_, written_))
    return DiscardResult(subject + Format("' is not the %llu bytes written",
                                          static_cast<unsigned long long>(written_.size)),
                         Message::PatchFailed);
  const uint32_t crc = written_.crc;
  env_.reporter.Log("%s, new CRC: 0x%.8x%s\r\n", done, crc,
                    crc == request_.newCrc ? " (confirmed)" : "");
  if (crc != request_.newCrc) return DiscardResult(CrcMismatch(subject, crc, request_.newCrc), Message::DamagedPackage);
  if (request_.newSha256 != nullptr) {
    if (!WrittenAsPromised(written_, request_.newSha256))
      return DiscardResult(subject + "' is not the new version the publisher signed (its SHA-256 "
                               "differs)",
                           Message::DamagedPackage);
    env_.reporter.Log("Its SHA-256 is the one the publisher signed\r\n");
  }
  return Replacement(env_).ReplaceWithConfirmed(temporaryPath_, targetPath_);
}

// The target cannot be patched, and the script ships the new version whole:
// it goes through the same temporary name, so an interrupted replacement is
// completed by the next run exactly as a patched one is.
bool PatchAction::UseWholeFile() {
  const std::string fullFile = request_.fullFile;
  if (!ChooseWorkingName(temporaryPath_, true))
    return ReportUpdateError("'" + targetPath_ +
                                 "' was not replaced: the journal could not be written",
                             Message::FileNotUpdated);
  CopyFailure failure;
  if (!CopyFileContent(env_.files, fullFile, temporaryPath_, request_.newSha256 != nullptr, written_,
                       failure)) {
    switch (failure.side) {
      case CopyFailure::Source:
        return DiscardResult("The whole file '" + fullFile +
                             "' could not be read: " + OneLine(failure.error.text),
                             Message::DamagedPackage);
      case CopyFailure::Destination:
        return DiscardResult("'" + temporaryPath_ +
                             "' could not be written: " + OneLine(failure.error.text),
                             Message::PatchFailed);
      case CopyFailure::Memory:
        return DiscardResult("There was not enough memory to copy the whole file '" + fullFile + "'",
                             Message::FileNotUpdated);
    }
  }
  return ConfirmAndReplace("Whole file copied", "The whole file '" + fullFile);
}

}  // namespace

bool ApplyPatch(const UpdateEnvironment& environment, const std::string& installPath,
                const PatchRequest& request, ChecksumCache* checksums) {
  const ResolvedTarget target = ResolveTarget(environment.reporter, installPath, request.target);
  switch (target.outcome) {
    case ResolvedTarget::Refused:
      ReportFailure(environment, "",
                    Said(environment.localiser, Message::TargetRefused,
                         {{"file", ShownUtf8(request.target)}}));
      return false;
    case ResolvedTarget::NoFolder:
      // The target would be looked for at the root of the current drive.
      ReportFailure(environment,
                    "No install folder was found; '" + std::string(request.target).substr(0, 400) +
                        "' cannot be patched",
                    Said(environment.localiser, Message::NoInstallFolder,
                         {{"file", ShownUtf8(request.target)}}));
      return false;
    case ResolvedTarget::Inside:
      break;
  }
  return PatchAction(environment, request, target.path, checksums).Run();
}
