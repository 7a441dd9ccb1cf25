#include "core/PatchEngine.h"

#include "patch/ApplyBinaryPatch.h"
#include "patch/Report.h"

// TEMPORARY until the engine's plain call lands.
bool FileEngine::Apply(const std::string& oldPath, const std::string& newPath,
                       const std::string& patchPath, std::string& diagnostic) {
  const char* const arguments[] = {"", oldPath.c_str(), newPath.c_str(), patchPath.c_str()};
  DiagnosticCapture capture;
  const bool ok = ApplyBinaryPatch(4, arguments) == 0;
  diagnostic = capture.Text();
  return ok;
}
