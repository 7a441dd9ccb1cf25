#include <tinyxml.h>

#include <string>

#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "loc/AsciiCase.h"
#include "script/CrcText.h"

namespace {

void LogMissingAttribute(const char* type, const char* attribute) {
  g_progressWindow.Log("The %s action has no '%s' attribute and was skipped\r\n\r\n", type,
                       attribute);
}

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
  if (currentAction != nullptr) {
    currentAction = currentAction->NextSiblingElement("action");
  } else if (const TiXmlElement* root =
                 script ? script->FirstChildElement("UpdaterScript") : nullptr) {
    currentAction = root->FirstChildElement("action");
  }

  if (currentAction == nullptr) {
    g_progressWindow.Log("Done!\r\n");
    WarnAboutFailedCopies();
    Finish(true);
    return;
  }

  const char* type = currentAction->Attribute("type");
  const char* target = currentAction->Attribute("target");
  if (type == nullptr) {
    g_progressWindow.Log("An action has no 'type' attribute and was skipped\r\n\r\n");
    return;
  }

  if (AsciiEqualsIgnoreCase(type, "patch")) {
    if (target == nullptr) {
      // A patch that cannot say what it patches must not let the run look complete.
      g_progressWindow.Log("The patch action has no 'target' attribute\r\n\r\n");
      Finish(false);
      return;
    }
    const char* patchFile = currentAction->Attribute("patchFile");
    const uint32_t oldCrc = ParseCrcAttribute(currentAction->Attribute("oldCrc"));
    const uint32_t newCrc = ParseCrcAttribute(currentAction->Attribute("newCrc"));
    if (!ApplyPatch(target, patchFile, oldCrc, newCrc)) Finish(false);
  } else if (AsciiEqualsIgnoreCase(type, "copy")) {
    const char* source = currentAction->Attribute("source");
    if (source == nullptr || target == nullptr) {
      LogMissingAttribute("copy", source == nullptr ? "source" : "target");
      failedCopies.push_back(target != nullptr ? target : source);
    } else {
      CopyFileToInstall(source, target);
    }
  } else if (AsciiEqualsIgnoreCase(type, "delete")) {
    const char* folder = currentAction->Attribute("folder");
    if (folder != nullptr && AsciiEqualsIgnoreCase(folder, "appdata")) {
      if (target == nullptr) {
        LogMissingAttribute("delete", "target");
      } else {
        DeleteAppDataFile(target);
      }
    }
  }
}
