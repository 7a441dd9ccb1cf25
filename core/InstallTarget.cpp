#include "core/InstallTarget.h"

#include "core/TargetPath.h"

ResolvedTarget ResolveTarget(Reporter& reporter, const std::string& folder, const char* target) {
  ResolvedTarget resolved;
  resolved.problem = TargetPathProblem(target);
  if (resolved.problem != nullptr) {
    reporter.Log("The target '%s' was refused: it %s\r\n", target, resolved.problem);
    resolved.outcome = ResolvedTarget::Refused;
    return resolved;
  }
  // A path formed from no folder would begin at the root of the current drive.
  if (folder.empty()) {
    resolved.outcome = ResolvedTarget::NoFolder;
    return resolved;
  }
  resolved.outcome = ResolvedTarget::Inside;
  resolved.path = folder + "\\" + target;
  return resolved;
}
