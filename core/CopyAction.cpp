#include "core/CopyAction.h"

#include "core/FileContent.h"
#include "core/InstallFolders.h"
#include "core/InstallTarget.h"
#include "core/Replacement.h"
#include "core/Rollback.h"
#include "core/Text.h"
#include "platform/Utf8.h"

namespace {

// Why a copy failed, where no earlier line has said it: the system's words
// for the last thing it refused, and whoever keeps the file.
struct CopyTrouble {
  std::string reason;
  std::vector<std::string> heldBy;
  bool leftAside = false;  // the old file is only in the undo folder
};

// The copy's working name: beside the destination, unless a file there of
// that name is not the run's (a game's own file, say), which then stays as
// it is while the copy is written in the undo folder. Journalled before the
// file is made. False when the journal could not take it.
bool ChooseCopyingName(const UpdateEnvironment& environment, std::string& temporary) {
  Rollback* rollback = environment.rollback;
  if (rollback == nullptr) return true;
  FileSystem& files = environment.files;
  std::string link, where;
  const bool foreign = files.Kind(temporary) != PathKind::Missing &&
                       !rollback->IsOwnWork(temporary) &&
                       !files.LeadsOutside(temporary, link, where);
  if (!foreign) return rollback->Work(temporary);
  const std::string taken = temporary;
  if (!rollback->WorkElsewhere(temporary)) return false;
  environment.reporter.Log("'%s' is not this updater's and was left alone; the copy goes to '%s'\r\n",
                           taken.c_str(), temporary.c_str());
  return true;
}

// Written beside the destination, so that an existing file survives a full
// disk, a copy that breaks off or one that is not what was shipped.
bool CopyBeside(const UpdateEnvironment& environment, const std::string& installPath,
                const CopyRequest& request, const std::string& destination,
                CopyTrouble& trouble) {
  // Nothing is made or journalled for a copy that cannot be made: a source
  // that cannot be read, or a folder that leads out of the game's.
  CopyFailure failure;
  const std::unique_ptr<InputFile> source =
      environment.files.OpenForReading(request.source, failure.error);
  if (source == nullptr) {
    trouble.reason = OneLine(failure.error.text);
    return false;
  }
  if (!CreateFoldersFor(environment, installPath, request.target)) return false;
  const std::string folder = destination.substr(0, destination.find_last_of('\\'));
  std::string link, where;
  if (environment.files.LeadsOutside(folder, link, where)) {
    trouble.reason = "'" + link + "' leads to '" + where + "', outside the game's folders";
    return false;
  }
  std::string temporary = destination + ".copying";
  if (!ChooseCopyingName(environment, temporary)) {
    trouble.reason = "the journal could not be written";
    return false;
  }
  WrittenContent written;
  const bool copied =
      request.zstd ? CopyDecodedContent(environment.files, *source, temporary, written, failure)
                   : CopyFileContent(environment.files, *source, temporary, false, written, failure);
  if (!copied) {
    environment.files.Delete(temporary);
    trouble.reason = failure.side == CopyFailure::Memory ? "not enough memory"
                                                         : OneLine(failure.error.text);
    return false;
  }
  Sha256Digest expected;
  if (request.decodedSha256 != nullptr &&
      (!ParseSha256Hex(request.decodedSha256, expected) || expected != written.sha256)) {
    environment.reporter.Log("The decoded copy has a SHA-256 of %s, was expecting %s\r\n",
                             Sha256Hex(written.sha256).c_str(), request.decodedSha256);
    environment.files.Delete(temporary);
    return false;
  }
  if (!WrittenAsCounted(environment.files, temporary, written)) {
    environment.reporter.Log("The copy is not the %llu bytes written\r\n",
                             static_cast<unsigned long long>(written.size));
    environment.files.Delete(temporary);
    return false;
  }
  if (request.hasCrc && written.crc != request.crc) {
    environment.reporter.Log("The copy has a CRC of 0x%.8x, was expecting 0x%.8x\r\n", written.crc,
                             request.crc);
    environment.files.Delete(temporary);
    return false;
  }
  Replacement replacement(environment);
  if (replacement.RenameOver(temporary, destination)) return true;
  trouble.reason = OneLine(replacement.LastError());
  trouble.heldBy = replacement.HeldBy();
  trouble.leftAside = replacement.LeftTargetAside();
  return false;
}

}  // namespace

bool CopyFileToInstall(const UpdateEnvironment& environment, const std::string& installPath,
                       const CopyRequest& request, std::vector<std::string>& failedCopies) {
  const char* source = request.source;
  const char* target = request.target;
  Reporter& log = environment.reporter;
  const ResolvedTarget destination = ResolveTarget(log, installPath, target);
  switch (destination.outcome) {
    case ResolvedTarget::Refused:
      log.Append("\r\n");
      failedCopies.push_back(target);
      return true;
    case ResolvedTarget::NoFolder:
      log.Log("No install folder was found; '%s' was not copied to '%s'\r\n\r\n", source,
              target);
      failedCopies.push_back(target);
      return true;
    case ResolvedTarget::Inside:
      break;
  }
  // Named by no file the system could look up; the check has warned of it.
  if (!IsValidUtf8(source)) {
    log.Log("The source '%s' is not valid UTF-8 and was not copied to '%s'\r\n\r\n",
            source, destination.path.c_str());
    failedCopies.push_back(destination.path);
    return true;
  }
  log.Log("Source: %s\r\n", source);
  log.Log("Dest: %s\r\n", destination.path.c_str());

  CopyTrouble trouble;
  if (CopyBeside(environment, installPath, request, destination.path, trouble)) {
    log.Log("Copy succeeded\r\n\r\n");
    return true;
  }
  if (trouble.reason.empty())
    log.Log("Copy failed\r\n\r\n");
  else
    log.Append(("Copy failed: " + trouble.reason + "\r\n\r\n").c_str());
  // The box names the holders too: closing them is the player's way out.
  std::string failed = destination.path;
  for (const std::string& held : trouble.heldBy) failed += "\n  " + held;
  failedCopies.push_back(failed);
  return !trouble.leftAside;
}
