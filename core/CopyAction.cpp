#include "core/CopyAction.h"

#include "core/FileContent.h"
#include "core/InstallTarget.h"
#include "core/Replacement.h"

void CopyFileToInstall(const UpdateEnvironment& environment, const std::string& installPath,
                       const char* source, const char* target,
                       std::vector<std::string>& failedCopies) {
  Reporter& log = environment.reporter;
  const ResolvedTarget destination = ResolveTarget(log, installPath, target);
  switch (destination.outcome) {
    case ResolvedTarget::Refused:
      log.Append("\r\n");
      failedCopies.push_back(target);
      return;
    case ResolvedTarget::NoFolder:
      log.Log("No install folder was found; '%.400s' was not copied to '%.400s'\r\n\r\n", source,
              target);
      failedCopies.push_back(target);
      return;
    case ResolvedTarget::Inside:
      break;
  }
  log.Log("Source: %.400s\r\n", source);
  log.Log("Dest: %.400s\r\n", destination.path.c_str());

  // Written beside the destination, so that an existing file survives a full
  // disk or a copy that breaks off.
  const std::string temporary = destination.path + ".copying";
  CopyFailure failure;
  bool copied = CopyFileContent(environment.files, source, temporary, failure);
  if (copied) {
    copied = Replacement(environment).RenameOver(temporary, destination.path);
  } else {
    environment.files.Delete(temporary);
  }
  log.Log("Copy %s\r\n\r\n", copied ? "succeeded" : "failed");
  if (!copied) failedCopies.push_back(destination.path);
}
