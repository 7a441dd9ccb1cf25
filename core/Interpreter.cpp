// The update script's actions, run one per step: the document itself is the
// list of actions.
#include <tinyxml.h>

#include <string>

#include "core/ActionReader.h"
#include "core/CopyAction.h"
#include "core/DeleteAction.h"
#include "core/PatchAction.h"
#include "core/Updater.h"
#include "platform/Utf8.h"

namespace {

constexpr size_t kListedFailedCopies = 10;

// Up to ten names, then how many more.
std::string Listed(const Localiser& localiser, const std::vector<std::string>& names) {
  std::string list;
  // A refused name may not be UTF-8: the box shows its bytes escaped, as the log does.
  for (size_t i = 0; i < names.size() && i < kListedFailedCopies; ++i)
    list += ShownUtf8(names[i]) + "\n";
  if (names.size() > kListedFailedCopies)
    list += localiser.Text(Message::MoreInList,
                           {{"count", std::to_string(names.size() - kListedFailedCopies)}}) +
            "\n";
  return list;
}

}  // namespace

void Updater::WarnAboutFailures() {
  if (failedCopies_.empty() && failedDeletes_.empty()) return;
  std::string message;
  if (!failedCopies_.empty())
    message += localiser_.Text(Message::FilesNotCopied,
                               {{"files", Listed(localiser_, failedCopies_)}});
  if (!failedDeletes_.empty()) {
    if (!message.empty()) message += "\n";
    message += localiser_.Text(Message::FilesNotDeleted,
                               {{"files", Listed(localiser_, failedDeletes_)}});
  }
  message += "\n" + localiser_.Text(Message::NotFullyUpToDate);
  environment_.reporter.Box(message, localiser_.Text(Message::UpdateErrorCaption).c_str(),
                            BoxIcon::Warning);
}

void Updater::RunNextAction() {
  currentAction_ =
      currentAction_ != nullptr ? NextAction(currentAction_) : FirstAction(script_.get());
  Reporter& log = environment_.reporter;
  if (currentAction_ != nullptr) progress_.BeginAction(actionIndex_++);

  if (currentAction_ == nullptr) {
    // Before "Done!", which ends the actions' report.
    RecordRelease();
    log.Log("Done!\r\n");
    WarnAboutFailures();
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
      request.versions = action.versions;
      request.newCrc = action.newCrc;
      request.fullFile = action.fullFile;
      // Only a signed script's hash is the publisher's word; an unsigned run
      // keeps to the CRC-32 and does not pay for hashing its results.
      if (hasKey_) request.newSha256 = action.newSha256;
      if (!ApplyPatch(environment_, installPath_, request, &checksums_)) Finish(false);
      break;
    }
    case ActionKind::Copy:
      if (action.missing != nullptr) {
        logMissingAttribute("copy");
        failedCopies_.push_back(FailedCopyName(action));
      } else {
        CopyRequest request;
        request.source = action.source;
        request.target = action.target;
        request.hasCrc = action.hasCrc;
        request.crc = action.crc;
        request.zstd = action.compression != nullptr;
        if (hasKey_ && request.zstd) request.decodedSha256 = action.sha256;
        if (!CopyFileToInstall(environment_, installPath_, request, failedCopies_)) Finish(false);
      }
      break;
    case ActionKind::Delete:
      if (action.missing != nullptr) {
        logMissingAttribute("delete");
      } else {
        DeleteAppDataFile(environment_, appDataFolder_, action.target);
      }
      break;
    case ActionKind::DeleteInstalled: {
      std::string failed;
      if (action.missing != nullptr) {
        logMissingAttribute("delete");
      } else if (!DeleteInstalledFile(environment_, installPath_, action.target, failed)) {
        failedDeletes_.push_back(failed);
      }
      break;
    }
    case ActionKind::Ignored:
      break;
  }
}
