#include "core/Updater.h"

#include <tinyxml.h>

#include <vector>

#include "core/FileContent.h"
#include "core/Utf8.h"
#include "core/XmlLoad.h"

namespace {

const char kScriptFile[] = "UpdaterScript.xml";

// The English text of "NotLaunchedAsAdmin", as Loc.xml ships it.
const char kNotLaunchedAsAdminEnglish[] =
    "Tarn Updater must be run as an administrator to update Orlith. Right-click it and choose "
    "\"Run as administrator\".";

}  // namespace

Updater::Updater(const UpdateEnvironment& environment)
    : environment_(environment), localiser_(environment.files, environment.reporter) {}

Updater::~Updater() = default;

void Updater::Load() {
  localiser_.Load();
  script_ = std::make_unique<TiXmlDocument>();
  std::vector<char> bytes;
  // A document with another root (a misspelt name, UTF-16 without a byte
  // order mark read as something else) holds no action that could run: it is
  // as unusable as one that does not parse.
  if (!ReadWholeFile(environment_.files, kScriptFile, bytes) ||
      !ParseXmlBytes(*script_, bytes.data(), bytes.size()) ||
      script_->FirstChildElement("UpdaterScript") == nullptr) {
    environment_.reporter.Log("Could not load '%s'\r\n", kScriptFile);
    // Whatever was parsed before the error must never run: drop it all.
    script_.reset();
  }
  state_ = FindingTarget;
}

void Updater::Step() {
  switch (state_) {
    case FindingTarget:
      if (script_ == nullptr) {
        FailUnloadedScript();
      } else {
        FindTarget();
      }
      break;
    case ClosingGame:
      CloseGame();
      break;
    case RunningActions:
      RunNextAction();
      break;
    case Idle:
    case Failed:
    case Finished:
      break;
  }
}

void Updater::FailUnloadedScript() {
  environment_.reporter.Box(
      "The update script 'UpdaterScript.xml' could not be loaded. The game has not been updated.",
      "Error Updating", BoxIcon::Error);
  Finish(false);
}

void Updater::FindTarget() {
  Reporter& log = environment_.reporter;
  log.Log("Finding target\r\n");
  installPath_ = environment_.machine.InstallPath();
  log.Log("Install Path is '%.400s'\r\n", installPath_.c_str());

  localiser_.DetectLanguage(installPath_);
  if (const TiXmlElement* root = script_->FirstChildElement("UpdaterScript")) {
    if (const TiXmlElement* language = root->FirstChildElement("language")) {
      if (const char* id = language->Attribute("id")) localiser_.SetLanguage(id);
    }
  }

  if (environment_.machine.IsUserAnAdmin()) {
    state_ = ClosingGame;
    return;
  }

  // A table that is missing, damaged or lacks the message must not leave the
  // player with an empty box.
  const WideText message = localiser_.Lookup("NotLaunchedAsAdmin");
  log.WideBox(message[0] != 0 ? message : Utf8ToWide(kNotLaunchedAsAdminEnglish));
  // OK is still disabled, so the close waits until Finish enables it.
  log.RequestClose();
  Finish(false);
}

void Updater::CloseGame() {
  environment_.reporter.Log("Closing game\r\n");
  if (environment_.machine.AskGameToClose() == Machine::GameAnswer::NoAnswer)
    environment_.reporter.Log("The game did not answer the request to close\r\n");
  state_ = RunningActions;
}

void Updater::Finish(bool success) {
  // Said last, so that a player who asks for help knows what to send.
  if (!success) {
    const std::string logPath = environment_.reporter.LogFilePath();
    if (!logPath.empty())
      environment_.reporter.Log("The log of this run is in '%.600s'\r\n", logPath.c_str());
  }
  state_ = success ? Finished : Failed;
  environment_.reporter.RunOver();
}

void Updater::ReleaseScript() {
  script_.reset();
  currentAction_ = nullptr;
}
