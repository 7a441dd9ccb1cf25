#include "core/CopyAction.h"

#include "core/FileContent.h"
#include "core/InstallFolders.h"
#include "core/InstallTarget.h"
#include "core/Replacement.h"
#include "core/Rollback.h"
#include "core/Utf8.h"

namespace {

// Written beside the destination, so that an existing file survives a full
// disk, a copy that breaks off or one that is not what was shipped.
bool CopyBeside(const UpdateEnvironment& environment, const std::string& installPath,
                const CopyRequest& request, const std::string& destination) {
  if (!CreateFoldersFor(environment, installPath, request.target)) return false;
  const std::string temporary = destination + ".copying";
  if (environment.rollback != nullptr && !environment.rollback->Work(temporary)) return false;
  CopyFailure failure;
  if (!CopyFileContent(environment.files, request.source, temporary, failure)) {
    environment.files.Delete(temporary);
    return false;
  }
  if (request.hasCrc) {
    const uint32_t copied = FileCrc32(environment.files, temporary);
    if (copied != request.crc) {
      environment.reporter.Log("The copy has a CRC of 0x%.8x, was expecting 0x%.8x\r\n", copied,
                               request.crc);
      environment.files.Delete(temporary);
      return false;
    }
  }
  return Replacement(environment).RenameOver(temporary, destination);
}

}  // namespace

void CopyFileToInstall(const UpdateEnvironment& environment, const std::string& installPath,
                       const CopyRequest& request, std::vector<std::string>& failedCopies) {
  const char* source = request.source;
  const char* target = request.target;
  Reporter& log = environment.reporter;
  const ResolvedTarget destination = ResolveTarget(log, installPath, target);
  switch (destination.outcome) {
    case ResolvedTarget::Refused:
      log.Append("\r\n");
      failedCopies.push_back(target);
      return;
    case ResolvedTarget::NoFolder:
      log.Log("No install folder was found; '%s' was not copied to '%s'\r\n\r\n", source,
              target);
      failedCopies.push_back(target);
      return;
    case ResolvedTarget::Inside:
      break;
  }
  // Named by no file the system could look up; the check has warned of it.
  if (!IsValidUtf8(source)) {
    log.Log("The source '%s' is not valid UTF-8 and was not copied to '%s'\r\n\r\n",
            source, destination.path.c_str());
    failedCopies.push_back(destination.path);
    return;
  }
  log.Log("Source: %s\r\n", source);
  log.Log("Dest: %s\r\n", destination.path.c_str());

  const bool copied = CopyBeside(environment, installPath, request, destination.path);
  log.Log("Copy %s\r\n\r\n", copied ? "succeeded" : "failed");
  if (!copied) failedCopies.push_back(destination.path);
}
