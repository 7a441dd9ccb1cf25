#include "core/Updater.h"

#include <tinyxml.h>

#include <vector>

#include "core/AsciiCase.h"
#include "core/DeleteAction.h"
#include "core/FileContent.h"
#include "core/FolderRule.h"
#include "core/Holders.h"
#include "core/Rollback.h"
#include "core/SignedTable.h"
#include "core/Text.h"
#include "core/UpdateCheck.h"
#include "platform/Utf8.h"
#include "platform/Version.h"
#include "core/XmlLoad.h"

namespace {

const char kScriptFile[] = "UpdaterScript.xml";
const char kSignatureFile[] = "UpdaterScript.sig";

// Problems named in the box; the log has them all.
constexpr size_t kListedProblems = 10;

// As for a held file in the replacement: 20 attempts a second apart.
constexpr int kHeldAttempts = 20;
constexpr uint32_t kHeldPauseMs = 1000;

// Lines shown at most, then "and N more" in the player's words.
std::string ListedLines(const Localiser& localiser, const std::vector<std::string>& lines) {
  std::string list;
  for (size_t i = 0; i < lines.size() && i < kListedProblems; ++i) list += lines[i] + "\n";
  if (lines.size() > kListedProblems)
    list += localiser.Text(Message::MoreInList,
                           {{"count", std::to_string(lines.size() - kListedProblems)}}) +
            "\n";
  return list;
}

// The first name a log line quotes ('...' opened at the line's start or
// after a space, closed before its end, a space or a stop), within the
// install folder where it is there; empty when it quotes none.
std::string QuotedName(const std::string& line, const std::string& installPath) {
  for (size_t open = line.find('\''); open != std::string::npos; open = line.find('\'', open + 1)) {
    if (open != 0 && line[open - 1] != ' ') continue;
    for (size_t close = line.find('\'', open + 1); close != std::string::npos;
         close = line.find('\'', close + 1)) {
      const char after = close + 1 < line.size() ? line[close + 1] : ' ';
      if (after != ' ' && after != ':' && after != ',' && after != '.') continue;
      std::string name = line.substr(open + 1, close - open - 1);
      const std::string within = installPath + "\\";
      if (!installPath.empty() && name.size() > within.size() &&
          AsciiEqualsIgnoreCase(name.substr(0, within.size()).c_str(), within.c_str()))
        name.erase(0, within.size());
      return name;
    }
    return std::string();
  }
  return std::string();
}

}  // namespace

Updater::Updater(const UpdateEnvironment& environment, UpdateMode mode,
                 const PublisherKey* publisherKey)
    : progress_(environment.reporter),
      countedFiles_(environment.files, progress_),
      countedEngine_(environment.engine, progress_),
      environment_{countedFiles_, environment.reporter, environment.machine, countedEngine_},
      uncounted_{environment.files, environment.reporter, environment.machine, environment.engine},
      mode_(mode),
      localiser_(environment.files, environment.reporter),
      checksums_(environment.files),
      shipped_(environment_.files, checksums_) {
  // The log's first line, so that a log sent in names the updater that wrote it.
  environment.reporter.Log("Tarn Updater %s\r\n", TarnVersionText().c_str());
  environment_.localiser = &localiser_;
  uncounted_.localiser = &localiser_;
  progress_.SpeakWith(&localiser_);
  if (publisherKey != nullptr) {
    hasKey_ = true;
    publisherKey_ = *publisherKey;
  }
}

bool Updater::SignatureAccepted(const std::vector<char>& scriptBytes) {
  Reporter& log = environment_.reporter;
  std::vector<char> signature;
  if (ReadWholeFile(environment_.files, kSignatureFile, signature) &&
      VerifyScriptSignature(publisherKey_, std::string(scriptBytes.begin(), scriptBytes.end()),
                            std::string(signature.begin(), signature.end()))) {
    log.Log("The update is signed by the publisher of this updater\r\n");
    return true;
  }
  log.Log("The update is not signed by the publisher of this updater: '%s' is %s\r\n",
          kSignatureFile, signature.empty() ? "missing" : "not its signature of the script");
  return false;
}

Updater::~Updater() = default;

void Updater::Load() {
  localiser_.Load();
  script_ = std::make_unique<TiXmlDocument>();
  std::vector<char> bytes;
  // A document with another root (a misspelt name, UTF-16 without a byte
  // order mark read as something else) holds no action that could run: it is
  // as unusable as one that does not parse.
  if (!hasKey_) {
    environment_.reporter.Log(
        "This updater carries no publisher key: the update is not checked for a signature\r\n");
  }
  const bool read = ReadWholeFile(environment_.files, kScriptFile, bytes);
  // Checked before the script is even parsed: nothing of an unsigned one runs.
  if (read && hasKey_ && !SignatureAccepted(bytes)) {
    signatureRefused_ = true;
    script_.reset();
    state_ = FindingTarget;
    return;
  }
  if (!read ||
      !ParseXmlBytes(*script_, bytes.data(), bytes.size()) ||
      script_->FirstChildElement("UpdaterScript") == nullptr) {
    environment_.reporter.Log("Could not load '%s'\r\n", kScriptFile);
    // Whatever was parsed before the error must never run: drop it all.
    script_.reset();
  }
  if (script_ != nullptr && hasKey_) VouchForTable();
  state_ = FindingTarget;
}

void Updater::VouchForTable() {
  Sha256Digest digest;
  const bool read = localiser_.TableDigest(digest);
  const char* reason = UnvouchedTable(*script_, read, digest);
  if (reason == nullptr) return;
  localiser_.DropTable();
  environment_.reporter.Log("'Loc.xml' is not used (%s): messages are shown in English\r\n",
                            reason);
}

std::string Updater::WayBack() {
  if (!hasKey_) return std::string();
  release_ = ReadScriptRelease(*script_);
  const RecordedRelease recorded = environment_.machine.ReadRecordedRelease();
  Reporter& log = environment_.reporter;
  switch (recorded.state) {
    case RecordedRelease::State::None:
      break;
    case RecordedRelease::State::Recorded:
      log.Log("Orlith is at release '%s' (order %lu)\r\n", ShownUtf8(recorded.name).c_str(),
              static_cast<unsigned long>(recorded.order));
      break;
    case RecordedRelease::State::Unreadable:
      // Only an administrator can write there; refusing every update after
      // would leave a game that can never be mended.
      log.Log("The release recorded in the registry could not be read: the installation is "
              "taken as it is\r\n");
      break;
  }
  if (release_.form == ScriptRelease::Form::Given)
    log.Log("This update brings release '%s' (order %lu)\r\n", release_.name.c_str(),
            static_cast<unsigned long>(release_.order));
  return WayBackProblem(release_, recorded);
}

void Updater::RecordRelease() {
  if (!hasKey_ || mode_ != UpdateMode::Apply || release_.form != ScriptRelease::Form::Given)
    return;
  std::string error;
  if (environment_.machine.RecordRelease(release_.name, release_.order, error))
    environment_.reporter.Log("Recorded release '%s' in the registry\r\n", release_.name.c_str());
  else
    environment_.reporter.Log("The release could not be recorded in the registry: %s\r\n",
                              OneLine(error).c_str());
}

void Updater::Step() {
  switch (state_) {
    case FindingTarget:
      if (signatureRefused_) {
        FailUnsigned();
      } else if (script_ == nullptr) {
        FailUnloadedScript();
      } else {
        FindTarget();
      }
      break;
    case Checking:
      Check();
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

void Updater::FailUnsigned() {
  ErrorBox(localiser_.Text(Message::UpdateNotSigned));
  Refuse();
}

void Updater::FailUnloadedScript() {
  ErrorBox(localiser_.Text(Message::ScriptNotLoaded, {{"file", kScriptFile}}));
  // A check alone keeps its one code for an update that cannot be applied.
  exitCode_ = mode_ == UpdateMode::Apply ? kExitCannotStart : kExitRefused;
  Finish(false);
}

void Updater::FindTarget() {
  Reporter& log = environment_.reporter;
  log.Log("Finding target\r\n");
  installPath_ = environment_.machine.InstallPath();
  log.Log("Install Path is '%s'\r\n", installPath_.c_str());
  if (!environment_.machine.AppDataFolder(appDataRoot_)) appDataRoot_.clear();

  localiser_.DetectLanguage(installPath_);
  if (const TiXmlElement* root = script_->FirstChildElement("UpdaterScript")) {
    if (const TiXmlElement* language = root->FirstChildElement("language")) {
      if (const char* id = language->Attribute("id")) localiser_.SetLanguage(id);
    }
  }

  if (environment_.machine.IsUserAnAdmin()) {
    state_ = Checking;
    return;
  }

  ErrorBox(localiser_.Text(Message::NotLaunchedAsAdmin));
  // OK is still disabled, so the close waits until Finish enables it.
  log.RequestClose();
  Refuse();
}

bool Updater::Reported(const CheckReport& report) {
  Reporter& log = environment_.reporter;
  for (const std::string& warning : report.warnings)
    log.Append(("Warning: " + warning + "\r\n").c_str());
  for (const std::string& failing : report.failingActions)
    log.Append(("Warning: " + failing + "\r\n").c_str());
  if (report.problems.empty()) return true;
  for (const std::string& problem : report.problems) log.Append((problem + "\r\n").c_str());
  std::vector<std::string> told;
  for (size_t i = 0; i < report.problems.size(); ++i) {
    CheckReport::Told line = i < report.told.size() ? report.told[i] : CheckReport::Told{};
    if (!line.known) {
      line.file = QuotedName(report.problems[i], installPath_);
      line.message = line.file.empty() ? Message::CheckProblem : Message::CheckFileProblem;
    }
    // A name the script gives may be any bytes: the box shows them as UTF-8.
    told.push_back(localiser_.Text(
        line.message, {{"file", ShownUtf8(line.file)}, {"megabytes", line.megabytes}}));
  }
  ErrorBox(localiser_.Text(Message::CannotApply, {{"problems", ListedLines(localiser_, told)}}));
  log.Append("\r\n");
  return false;
}

namespace {

std::string LeafOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The same folder, said another way only in ASCII case or a closing separator.
bool SameFolder(std::string a, std::string b) {
  while (!a.empty() && (a.back() == '\\' || a.back() == '/')) a.pop_back();
  while (!b.empty() && (b.back() == '\\' || b.back() == '/')) b.pop_back();
  return AsciiEqualsIgnoreCase(a.c_str(), b.c_str());
}


std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string ParentOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

// The install folder, which the game's installer named, and the user's
// application-data folder (roaming profiles and redirected folders are
// ordinary) are taken where they really are. The game's own folder inside
// the latter, and the publisher's folder that holds it, are not: any
// program the player runs can make them links (to the install folder,
// another program's data, the system's folder). Each action is then
// confined to its own folder alone.
bool Updater::ConfineToGameFolders(CheckReport& report) {
  const Machine::SystemFolders system = environment_.machine.KnownSystemFolders();
  if (!installPath_.empty()) {
    const std::string problem = InstallFolderProblem(installPath_, system);
    if (!problem.empty()) {
      report.problems.push_back(Quoted(installPath_) + " is not a game's folder: it " + problem);
      return false;
    }
  }
  // The player's own setting names it: against a current folder it could
  // lead anywhere, so it is taken for none.
  if (!appDataRoot_.empty() && !IsFullPath(appDataRoot_)) {
    environment_.reporter.Log(
        "The application-data folder '%s' is not a full path and is not used\r\n",
        appDataRoot_.c_str());
    appDataRoot_.clear();
  }
  // First only to learn where each folder really is; nothing changes
  // before the folders are confined again below.
  std::vector<std::string> given, real;
  const size_t install = 0;
  const size_t root = installPath_.empty() ? 0 : 1;
  if (!installPath_.empty()) given.push_back(installPath_);
  const std::string gameFolder = GameAppDataFolder(appDataRoot_);
  if (!appDataRoot_.empty()) {
    given.push_back(appDataRoot_);
    given.push_back(ParentOf(gameFolder));
    given.push_back(gameFolder);
  }
  FileError error;
  if (!environment_.files.Confine(given, real, error) || real.size() != given.size()) {
    report.problems.push_back("The game's folders could not be found: " + OneLine(error.text));
    return false;
  }
  // Refused after all: confined to nothing, the run can change nothing.
  const auto refuse = [&] {
    std::vector<std::string> none;
    environment_.files.Confine({}, none, error);
    return false;
  };
  // A folder that is a link (a game moved to another drive) is worked on
  // where it really is, so that nothing can point it elsewhere meanwhile.
  const std::pair<std::string*, size_t> folders[] = {{&installPath_, install},
                                                     {&appDataRoot_, root}};
  for (const auto& folder : folders) {
    std::string& path = *folder.first;
    const std::string& where = real[folder.second];
    if (path.empty() || SameFolder(path, where)) continue;
    environment_.reporter.Log("'%s' is really at '%s'\r\n", path.c_str(), where.c_str());
    if (&path == &installPath_) {
      const std::string problem = InstallFolderProblem(where, system);
      if (!problem.empty()) {
        report.problems.push_back(Quoted(path) + " is really at " + Quoted(where) +
                                  ", which is not a game's folder: it " + problem);
        return refuse();
      }
    }
    path = where;
  }
  std::vector<std::string> confined;
  if (!installPath_.empty()) confined.push_back(installPath_);
  if (!appDataRoot_.empty()) {
    // Each step below the user's folder must be a folder of its own.
    for (size_t step = 1; step <= 2; ++step) {
      std::string expected = real[root + step - 1];
      while (!expected.empty() && (expected.back() == '\\' || expected.back() == '/'))
        expected.pop_back();
      expected += "\\" + LeafOf(given[root + step]);
      if (SameFolder(expected, real[root + step])) continue;
      report.problems.push_back("The game's application-data folder cannot be used: " +
                                Quoted(expected) + " is a link to " + Quoted(real[root + step]));
      return refuse();
    }
    appDataFolder_ = real[root + 2];
    const std::string problem = AppDataFolderProblem(appDataFolder_, installPath_, system);
    if (!problem.empty()) {
      report.problems.push_back("The game's application-data folder " + Quoted(appDataFolder_) +
                                " cannot be used: it " + problem);
      return refuse();
    }
    confined.push_back(appDataFolder_);
  }
  // The walls the run works within: each folder where it was found, or the
  // run stops (something moved them meanwhile).
  if (!environment_.files.Confine(confined, real, error) || real.size() != confined.size()) {
    report.problems.push_back("The game's folders could not be found: " + OneLine(error.text));
    return false;
  }
  for (size_t i = 0; i < confined.size(); ++i) {
    if (SameFolder(confined[i], real[i])) continue;
    report.problems.push_back(Quoted(confined[i]) + " was moved to " + Quoted(real[i]) +
                              " while the update was checked");
    return refuse();
  }
  return true;
}

// What an earlier run left is dealt with before anything is checked: a
// killed run's changes are put back first, so the check sees the game as it
// was before that run.
bool Updater::Recovered() {
  if (installPath_.empty()) return true;
  if (mode_ != UpdateMode::Apply) {
    // A check alone changes nothing: what it sees is the interrupted state.
    const std::string journal = Rollback::RecordedJournal(environment_, installPath_);
    if (!journal.empty())
      environment_.reporter.Log(
          "An interrupted update left '%s': the update puts back what it names first\r\n",
          journal.c_str());
    return true;
  }
  std::vector<std::string> failed;
  if (Rollback::Recover(uncounted_, installPath_, failed)) {
    rollback_ = std::make_unique<Rollback>(uncounted_, installPath_);
    environment_.rollback = rollback_.get();
    return true;
  }
  for (std::string& name : failed) name = ShownUtf8(name);
  ErrorBox(localiser_.Text(Message::InterruptedNotPutBack,
                           {{"files", ListedLines(localiser_, failed)}}));
  ending_ = Message::EndNotPutBack;
  return false;
}

void Updater::PutBack() {
  const bool changed = rollback_->Changed();
  std::vector<std::string> failed = rollback_->PutBack();
  if (!failed.empty()) exitCode_ = kExitNotPutBack;
  if (!changed) return;
  if (failed.empty()) {
    ending_ = Message::EndPutBack;
    ErrorBox(localiser_.Text(Message::AllPutBack));
    return;
  }
  ending_ = Message::EndNotPutBack;
  for (std::string& name : failed) name = ShownUtf8(name);
  ErrorBox(localiser_.Text(Message::NotAllPutBack, {{"files", ListedLines(localiser_, failed)}}));
}

void Updater::Check() {
  Reporter& log = environment_.reporter;
  log.Log("Checking the update\r\n");
  SayStatus(log, &localiser_, Message::StatusChecking);
  CheckReport confinement;
  appDataFolder_.clear();
  if (!ConfineToGameFolders(confinement)) {
    Reported(confinement);
    Refuse();
    return;
  }
  // Before anything is read: a package that would take the game back is
  // refused as it stands, whatever else it holds.
  CheckReport report;
  const std::string wayBack = WayBack();
  if (!wayBack.empty()) report.Add(wayBack, Message::OlderRelease, std::string());
  if (hasKey_ && report.problems.empty()) report.problems = MissingSignedHashes(*script_);
  if (!report.problems.empty()) {
    Reported(report);
    Refuse();
    return;
  }
  // What an interrupted run changed is put back only for a package that may
  // run at all.
  if (!Recovered()) {
    Refuse();
    return;
  }
  plan_ = PlanProgress(environment_.files, installPath_, *script_);
  progress_.BeginCheck(plan_, mode_ == UpdateMode::Apply);
  CheckScope scope;
  scope.appDataFolder = appDataFolder_;
  // Without closing the game, a file it holds cannot be checked at all.
  scope.heldIsProblem = mode_ == UpdateMode::CheckOnly;
  // Each shipped file the run uses is hashed and held before the check reads
  // it, and must only ever be what the publisher shipped.
  shipped_.Release();
  scope.shipped = &shipped_;
  scope.resultsBySha256 = hasKey_;
  report = CheckUpdate(environment_, installPath_, *script_, checksums_, scope);
  if (!Reported(report)) {
    Refuse();
    return;
  }
  log.Log("Ready: %lu action%s\r\n", static_cast<unsigned long>(report.actions),
          report.actions == 1 ? "" : "s");
  if (mode_ == UpdateMode::CheckOnly) {
    for (const std::string& found : report.versionsFound) log.Append((found + "\r\n").c_str());
    const size_t failing = report.failingActions.size();
    if (failing > 0) {
      // The run would go through, yet leave the game short of what the
      // update brings: a publisher's check must not pass it as fine.
      log.Log("The update can be applied, but %lu action%s will fail\r\n",
              static_cast<unsigned long>(failing), failing == 1 ? "" : "s");
      exitCode_ = kExitActionsFailed;
    } else {
      log.Log(report.alreadyApplied ? "The game is already up to date\r\n"
                                    : "The update can be applied\r\n");
    }
    Finish(true);
    return;
  }
  heldTargets_ = report.heldTargets;
  RefinePlan(plan_, report);
  progress_.LayOutActions(plan_);
  state_ = ClosingGame;
}

void Updater::CloseGame() {
  Reporter& log = environment_.reporter;
  log.Log("Closing game\r\n");
  progress_.Hold();
  const Machine::GameAnswer answer = environment_.machine.AskGameToClose();
  // Only while its window is there: a file held by another program is said
  // by name below.
  if (answer != Machine::GameAnswer::NotRunning)
    SayStatus(log, &localiser_, Message::StatusWaitingForGame);
  if (answer == Machine::GameAnswer::NoAnswer)
    log.Log("The game did not answer the request to close\r\n");
  // The game may take a moment to let go of its files once it has been asked.
  for (int attempt = 1; !heldTargets_.empty(); ++attempt) {
    CheckScope scope;
    scope.appDataFolder = appDataFolder_;
    scope.onlyTargets = heldTargets_;
    scope.heldIsProblem = attempt == kHeldAttempts;
    scope.shipped = &shipped_;
    scope.resultsBySha256 = hasKey_;
    const CheckReport report = CheckUpdate(environment_, installPath_, *script_, checksums_, scope);
    // Still the check: nothing has changed yet.
    if (!Reported(report)) {
      Refuse();
      return;
    }
    heldTargets_ = report.heldTargets;
    if (heldTargets_.empty()) break;
    const std::string& held = *heldTargets_.begin();
    SayHeld(held, kHeldAttempts - attempt);
    environment_.machine.Pause(kHeldPauseMs);
    log.Log("Retrying: '%s' is still in use (attempt %d of %d)\r\n", held.c_str(), attempt + 1,
            kHeldAttempts);
  }
  state_ = RunningActions;
}

void Updater::SayHeld(const std::string& path, int secondsLeft) {
  std::string shown = ShownUtf8(path);
  const std::string prefix = installPath_ + "\\";
  if (shown.compare(0, prefix.size(), prefix) == 0) shown.erase(0, prefix.size());
  const std::string holders = HoldersOf(environment_.machine, path);
  const std::string seconds = std::to_string(secondsLeft);
  if (holders.empty())
    SayStatus(environment_.reporter, &localiser_, Message::StatusFileInUse,
              {{"file", shown}, {"seconds", seconds}});
  else
    SayStatus(environment_.reporter, &localiser_, Message::StatusFileInUseBy,
              {{"file", shown}, {"program", holders}, {"seconds", seconds}});
}

void Updater::ErrorBox(const std::string& text) {
  environment_.reporter.Box(text, localiser_.Text(Message::UpdateErrorCaption).c_str(),
                            BoxIcon::Error);
}

void Updater::Finish(bool success) {
  if (rollback_ != nullptr) {
    if (success)
      rollback_->Finish();
    else
      PutBack();
    environment_.rollback = nullptr;
    rollback_.reset();
  }
  // Said near the end, so that a player who asks for help knows what to send.
  if (!success) {
    const std::string logPath = environment_.reporter.LogFilePath();
    if (!logPath.empty())
      environment_.reporter.Log("The log of this run is in '%s'\r\n", logPath.c_str());
  }
  // The one line of the log in the player's words: how the run ended. A
  // check alone ends with its own verdict, for the publisher.
  if (success)
    ending_ = failedCopies_.empty() && failedDeletes_.empty() ? Message::EndUpToDate
                                                              : Message::EndIncomplete;
  if (mode_ == UpdateMode::Apply)
    environment_.reporter.Append((localiser_.Text(ending_) + "\r\n").c_str());
  // Whatever stopped a check (an unsigned or unloadable script, no
  // administrator rights, a problem found) means the update cannot be
  // applied as it stands.
  if (!success && mode_ == UpdateMode::CheckOnly) exitCode_ = kExitRefused;
  // A run that failed once it had begun, and said nothing else: the put-back
  // above found nothing it could not restore.
  if (!success && exitCode_ == kExitApplied) exitCode_ = kExitPutBack;
  // The run went through, yet left the game short of what the update brings.
  if (success && mode_ == UpdateMode::Apply && (!failedCopies_.empty() || !failedDeletes_.empty()))
    exitCode_ = kExitActionsFailed;
  state_ = success ? Finished : Failed;
  shipped_.Release();
  if (success) {
    progress_.Complete();
    SayStatus(environment_.reporter, &localiser_, Message::StatusDone);
  } else {
    SayStatus(environment_.reporter, &localiser_, Message::StatusFailed);
    environment_.reporter.RunFailed();
  }
  environment_.reporter.RunOver();
}

void Updater::Refuse() {
  exitCode_ = kExitRefused;
  Finish(false);
}

void Updater::ReleaseScript() {
  script_.reset();
  currentAction_ = nullptr;
}
