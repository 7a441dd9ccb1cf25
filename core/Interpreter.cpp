// The update script's actions, run one per step: the document itself is the
// list of actions.
#include <tinyxml.h>

#include <string>

#include "core/ActionReader.h"
#include "core/CopyAction.h"
#include "core/DeleteAction.h"
#include "core/PatchAction.h"
#include "core/Updater.h"

namespace {

constexpr size_t kListedFailedCopies = 10;

}  // namespace

void Updater::WarnAboutFailedCopies() {
  if (failedCopies_.empty()) return;
  std::string message = "These files could not be copied:\n";
  for (size_t i = 0; i < failedCopies_.size() && i < kListedFailedCopies; ++i)
    message += failedCopies_[i] + "\n";
  if (failedCopies_.size() > kListedFailedCopies)
    message += "...and " + std::to_string(failedCopies_.size() - kListedFailedCopies) + " more\n";
  message += "\nThe game may not be fully up to date.";
  environment_.reporter.Box(message, "Error Updating", BoxIcon::Warning);
}

void Updater::RunNextAction() {
  currentAction_ =
      currentAction_ != nullptr ? NextAction(currentAction_) : FirstAction(script_.get());
  Reporter& log = environment_.reporter;

  if (currentAction_ == nullptr) {
    log.Log("Done!\r\n");
    WarnAboutFailedCopies();
    Finish(true);
    return;
  }

  const ScriptAction action = ReadAction(*currentAction_);
  const auto logMissingAttribute = [&](const char* type) {
    log.Log("The %s action has no '%s' attribute and was skipped\r\n\r\n", type, action.missing);
  };
  switch (action.kind) {
    case ActionKind::Untyped:
      log.Log("An action has no 'type' attribute and was skipped\r\n\r\n");
      break;
    case ActionKind::Patch: {
      if (action.missing != nullptr) {
        // A patch that cannot say what it patches must not let the run look complete.
        log.Log("The patch action has no 'target' attribute\r\n\r\n");
        Finish(false);
        break;
      }
      PatchRequest request;
      request.target = action.target;
      request.patchFile = action.patchFile;
      request.oldCrc = action.oldCrc;
      request.newCrc = action.newCrc;
      request.fullFile = action.fullFile;
      if (!ApplyPatch(environment_, installPath_, request)) Finish(false);
      break;
    }
    case ActionKind::Copy:
      if (action.missing != nullptr) {
        logMissingAttribute("copy");
        failedCopies_.push_back(FailedCopyName(action));
      } else {
        CopyFileToInstall(environment_, installPath_, action.source, action.target, failedCopies_);
      }
      break;
    case ActionKind::Delete:
      if (action.missing != nullptr) {
        logMissingAttribute("delete");
      } else {
        DeleteAppDataFile(environment_, action.target);
      }
      break;
    case ActionKind::DeleteInstalled:
    case ActionKind::Ignored:
      break;
  }
}
