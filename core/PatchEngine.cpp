/*
 * Hands both forms of the call to ApplyPatchFiles, which works on the paths directly; its
 * diagnostic comes back through the caller's string and its result is returned unchanged.
 */
#include "core/PatchEngine.h"

bool FileEngine::Apply(const std::string& oldPath, const std::string& newPath,
                       const std::string& patchPath, std::string& diagnostic) {
  return ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic);
}

bool FileEngine::ApplyWithProgress(const std::string& oldPath, const std::string& newPath,
                                   const std::string& patchPath, std::string& diagnostic,
                                   PatchProgress* progress) {
  return ApplyPatchFiles(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), &diagnostic,
                         progress);
}
