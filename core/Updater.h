#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ChecksumCache.h"
#include "core/ExitCodes.h"
#include "core/Localiser.h"
#include "core/Release.h"
#include "core/RunProgress.h"
#include "core/ShippedFiles.h"
#include "core/Signature.h"
#include "core/UpdateEnvironment.h"

class Rollback;
class TiXmlDocument;
struct CheckReport;
class TiXmlElement;

enum UpdateState : int32_t {
  Idle = 0,
  ClosingGame = 1,
  FindingTarget = 2,
  RunningActions = 3,
  Failed = 4,
  Finished = 5,
  Checking = 6,
};

enum class UpdateMode {
  Apply,      // check, close the game, run the actions
  CheckOnly,  // check and say what was found; change nothing
};

// Holds one run's state and moves it forward one step at a time. Loaded on
// the main thread before the worker starts; stepped by the worker only.
class Updater {
 public:
  // `publisherKey`: the key stamped into this updater, or null when it
  // carries none; with one, only a script the publisher signed runs.
  explicit Updater(const UpdateEnvironment& environment, UpdateMode mode = UpdateMode::Apply,
                   const PublisherKey* publisherKey = nullptr);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The message table, then the update script, from the updater's folder.
  void Load();
  void Step();
  bool RunIsOver() const { return state_ == Failed || state_ == Finished; }
  // The worker lets go of the script as it stops.
  void ReleaseScript();

  UpdateState State() const { return state_; }
  // The program's exit code (core/ExitCodes.h): how the run ended, decided
  // as it ends.
  int ExitCode() const { return exitCode_; }
  const std::string& InstallPath() const { return installPath_; }

 private:
  void FailUnloadedScript();
  void FailUnsigned();
  // True when the script's bytes are what the publisher signed.
  bool SignatureAccepted(const std::vector<char>& scriptBytes);
  void FindTarget();
  // From here on nothing outside the game's folders can change; false, said
  // in `report`, when they cannot be found.
  bool ConfineToGameFolders(CheckReport& report);
  // The whole update, before the game is asked to close or anything changes.
  void Check();
  // A stamped updater's refusal of a package that would take the game back
  // to an older release; empty when it may run.
  std::string WayBack();
  // A stamped updater shows only the texts of a Loc.xml its script vouches for.
  void VouchForTable();
  // After the last action of a signed run: the release it brought.
  void RecordRelease();
  // False, after saying why, when the run must not begin.
  bool Reported(const CheckReport& report);
  void CloseGame();
  // The script's actions, one per step.
  void RunNextAction();
  void WarnAboutFailures();
  // An earlier run's journal dealt with; false, after saying why, when the
  // run must not begin.
  bool Recovered();
  // Every change of a failed run put back, and the box that says so.
  void PutBack();
  // The status line while `path` is held by another program.
  void SayHeld(const std::string& path, int secondsLeft);
  // With the caption every failed update's box has.
  void ErrorBox(const std::string& text);
  void Finish(bool success);
  // Ends the run before anything changed.
  void Refuse();

  // Before the environment, which reads and writes through these to count
  // the run's bytes.
  RunProgress progress_;
  CountedFiles countedFiles_;
  CountedEngine countedEngine_;
  ProgressPlan plan_;
  // The next action's place in the plan.
  size_t actionIndex_ = 0;
  UpdateEnvironment environment_;
  // The same without the counting, for the journal.
  UpdateEnvironment uncounted_;
  std::unique_ptr<Rollback> rollback_;
  UpdateMode mode_;
  int exitCode_ = kExitApplied;
  // How a failed run ended, for the log's last line.
  Message ending_ = Message::EndNothingChanged;
  Localiser localiser_;
  ChecksumCache checksums_;
  // Targets the running game kept from being read: checked once it has closed.
  std::set<std::string> heldTargets_;
  std::string installPath_;
  // The user's application-data folder, and the game's folder in it; empty
  // when they cannot be found.
  std::string appDataRoot_;
  std::string appDataFolder_;
  UpdateState state_ = Idle;
  std::unique_ptr<TiXmlDocument> script_;
  bool hasKey_ = false;
  PublisherKey publisherKey_{};
  bool signatureRefused_ = false;
  // The shipped files, held from the check until the run ends.
  ShippedFiles shipped_;
  // The release the script brings, recorded after a signed run succeeds.
  ScriptRelease release_;
  const TiXmlElement* currentAction_ = nullptr;
  // Files that copy actions did not bring into place; the run still finishes,
  // but must not look like a clean success.
  std::vector<std::string> failedCopies_;
  // Files the new version no longer has that install-folder deletes left.
  std::vector<std::string> failedDeletes_;
};
