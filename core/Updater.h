#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Localiser.h"
#include "core/UpdateEnvironment.h"

class TiXmlDocument;
class TiXmlElement;

enum UpdateState : int32_t {
  Idle = 0,
  ClosingGame = 1,
  FindingTarget = 2,
  RunningActions = 3,
  Failed = 4,
  Finished = 5,
};

// Holds one run's state and moves it forward one step at a time. Loaded on
// the main thread before the worker starts; stepped by the worker only.
class Updater {
 public:
  explicit Updater(const UpdateEnvironment& environment);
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
  const std::string& InstallPath() const { return installPath_; }
  const Localiser& Messages() const { return localiser_; }

 private:
  void FailUnloadedScript();
  void FindTarget();
  void CloseGame();
  // The script's actions, one per step.
  void RunNextAction();
  void WarnAboutFailures();
  void Finish(bool success);

  UpdateEnvironment environment_;
  Localiser localiser_;
  std::string installPath_;
  UpdateState state_ = Idle;
  std::unique_ptr<TiXmlDocument> script_;
  const TiXmlElement* currentAction_ = nullptr;
  // Files that copy actions did not bring into place; the run still finishes,
  // but must not look like a clean success.
  std::vector<std::string> failedCopies_;
  // Files the new version no longer has that install-folder deletes left.
  std::vector<std::string> failedDeletes_;
};
