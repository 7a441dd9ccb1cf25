/*
 * Walks the script one action per call, with `currentAction` keeping the place between calls. Each
 * element is read into a plain action and handed to the method for its kind. The kinds differ in
 * how failure counts: a failed patch finishes the run as unsuccessful, a failed copy is collected
 * for one warning at the end, and a failed deletion is only logged.
 */
#include <tinyxml.h>

#include <string>

#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "script/ActionReader.h"

namespace {

void LogMissingAttribute(const char* type, const char* attribute) {
  g_progressWindow.Log("The %s action has no '%s' attribute and was skipped\r\n\r\n", type,
                       attribute);
}

// Keeps the message box to a readable height; with 13 failures it lists 10 and adds "...and 3
// more".
constexpr size_t kListedFailedCopies = 10;

}  // namespace

void Updater::WarnAboutFailedCopies() {
  if (failedCopies.empty()) return;
  std::string message = "These files could not be copied:\n";
  for (size_t i = 0; i < failedCopies.size() && i < kListedFailedCopies; ++i)
    message += failedCopies[i] + "\n";
  if (failedCopies.size() > kListedFailedCopies)
    message += "...and " + std::to_string(failedCopies.size() - kListedFailedCopies) + " more\n";
  message += "\nThe game may not be fully up to date.";
  g_platform.messageBoxA(g_progressWindow.Handle(), message.c_str(), "Error Updating",
                         MB_OK | MB_ICONWARNING);
}

// One action per step: the document itself is the list of actions.
void Updater::RunNextAction() {
  // Null means that no action has been taken yet, so the first call starts at the top; it is null
  // again past the last action.
  currentAction = currentAction != nullptr ? NextAction(currentAction) : FirstAction(script.get());

  if (currentAction == nullptr) {
    g_progressWindow.Log("Done!\r\n");
    // Failed copies bring up this warning, yet the run still finishes as a success.
    WarnAboutFailedCopies();
    Finish(true);
    return;
  }

  const ScriptAction action = ReadAction(*currentAction);
  switch (action.kind) {
    case ActionKind::Untyped:
      g_progressWindow.Log("An action has no 'type' attribute and was skipped\r\n\r\n");
      break;
    case ActionKind::Patch:
      if (action.missing != nullptr) {
        // A patch that cannot say what it patches must not let the run look complete.
        g_progressWindow.Log("The patch action has no 'target' attribute\r\n\r\n");
        Finish(false);
      } else if (!ApplyPatch(action.target, action.patchFile, action.oldCrc, action.newCrc,
                             action.fullFile)) {
        Finish(false);
      }
      break;
    case ActionKind::Copy:
      if (action.missing != nullptr) {
        LogMissingAttribute("copy", action.missing);
        // A copy skipped for a missing attribute counts as failed too, so the closing warning
        // names it.
        failedCopies.push_back(FailedCopyName(action));
      } else {
        CopyFileToInstall(action.source, action.target);
      }
      break;
    case ActionKind::Delete:
      if (action.missing != nullptr) {
        LogMissingAttribute("delete", action.missing);
      } else {
        DeleteAppDataFile(action.target);
      }
      break;
    case ActionKind::Ignored:
      break;
  }
}
