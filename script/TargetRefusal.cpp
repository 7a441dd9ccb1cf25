/*
 * Leaves the judgement to TargetPathProblem; the log line carries at most 400 bytes of the target.
 */
#include "script/TargetRefusal.h"

#include "app/ProgressWindow.h"
#include "script/TargetPath.h"

const char* RefuseTargetOutsideFolder(const char* target) {
  const char* problem = TargetPathProblem(target);
  if (problem != nullptr)
    g_progressWindow.Log("The target '%.400s' was refused: it %s\r\n", target, problem);
  return problem;
}
