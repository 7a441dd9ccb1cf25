#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/ActionReader.h"
#include "core/FileSystem.h"
#include "core/PatchEngine.h"
#include "core/Reporter.h"

class Localiser;

class TiXmlDocument;
struct CheckReport;

// What each part of a run is expected to read and write, in bytes: the
// weights that turn the bytes counted as the run goes into one bar.
struct ProgressPlan {
  struct Action {
    ActionKind kind = ActionKind::Ignored;
    std::string target;   // as the script names it
    std::string path;     // patch: the full path the check knows it by
    uint64_t oldSize = 0;  // patch: the target's size today
    uint64_t newSize = 0;  // patch: the new file's, once the check has read it
    bool hasCrc = false;   // copy
    uint64_t size = 0;     // copy: the source's size
    size_t number = 0;     // copy and delete: its place among its kind, from 1
    // Bytes the action reads and writes.
    uint64_t bytes = 0;
  };
  // Bytes the check reads: targets and copy sources for their checksums,
  // patch files whole.
  uint64_t checkBytes = 0;
  // One per element the interpreter steps through, in order.
  std::vector<Action> actions;
  size_t copies = 0;
  size_t deletes = 0;
};

// From the files' sizes alone, before the check reads anything; a patch's new
// file is taken to be as large as its target until the check knows better.
ProgressPlan PlanProgress(FileSystem& files, const std::string& installPath,
                          const TiXmlDocument& script);
// The new sizes the check read, and what each action will then really do: a
// patch already applied, or refused, weighs nothing.
void RefinePlan(ProgressPlan& plan, const CheckReport& report);

// One run's progress: a bar of fixed length laid out from the plan, moved by
// the bytes counted as files are read and written. Each part (the check, each
// action) has its own stretch of the bar, so a count that is off only moves
// within that stretch, and the position never goes back.
class RunProgress {
 public:
  explicit RunProgress(Reporter& reporter) : reporter_(reporter) {}

  // Whose words the status line speaks; the built-in English without one.
  void SpeakWith(const Localiser* localiser) { localiser_ = localiser; }

  // The check begins; `withActions`: the bar's length also holds the actions.
  void BeginCheck(const ProgressPlan& plan, bool withActions);
  // The actions' stretches, from the plan as the check refined it.
  void LayOutActions(const ProgressPlan& plan);
  // Between the check and the actions (closing the game): nothing moves.
  void Hold();
  // Action `index` of the plan begins; says what it does.
  void BeginAction(size_t index);
  // Bytes read or written through the file system.
  void Count(uint64_t bytes);
  // Bytes of the new file the engine has written so far, in the current patch.
  void EngineWritten(uint64_t bytes);
  // The run has succeeded: the bar is full.
  void Complete();

 private:
  void Enter(uint64_t start, uint64_t length, uint64_t bytes);
  void MoveTo(uint64_t position);
  void Show(bool always);
  void PatchStatus(uint64_t written);

  Reporter& reporter_;
  const Localiser* localiser_ = nullptr;
  const ProgressPlan* plan_ = nullptr;
  uint64_t total_ = 0;
  uint64_t position_ = 0;
  // The stretch being filled: where it starts, how long it is, and the bytes
  // that fill it.
  uint64_t start_ = 0, length_ = 0, bytes_ = 0;
  uint64_t counted_ = 0;
  // The actions' stretches, in bar units.
  std::vector<uint64_t> actionStarts_;
  uint64_t actionsEnd_ = 0;
  size_t action_ = SIZE_MAX;
  // Whether the engine has told anything in this stretch, and what was
  // counted before it did.
  bool engineBegun_ = false;
  uint64_t engineBase_ = 0;
  uint64_t lastShown_ = UINT64_MAX;
  uint64_t lastMegabytes_ = UINT64_MAX;
};

// The file system, counting every byte read and written into a RunProgress.
class CountedFiles : public FileSystem {
 public:
  CountedFiles(FileSystem& files, RunProgress& progress) : files_(files), progress_(progress) {}

  std::unique_ptr<InputFile> OpenForReading(const std::string& path, FileError& error) override;
  std::unique_ptr<InputFile> OpenAndHold(const std::string& path, FileError& error) override;
  std::unique_ptr<FolderHold> HoldFolder(const std::string& path, FileError& error) override {
    return files_.HoldFolder(path, error);
  }
  std::unique_ptr<OutputFile> Create(const std::string& path, FileError& error) override;
  PathKind Kind(const std::string& path, FileError& error) override {
    return files_.Kind(path, error);
  }
  bool Stamp(const std::string& path, FileStamp& stamp) override {
    return files_.Stamp(path, stamp);
  }
  bool CreateFolder(const std::string& path) override { return files_.CreateFolder(path); }
  bool FreeSpace(const std::string& folder, uint64_t& bytes, uint64_t& clusterBytes) override {
    return files_.FreeSpace(folder, bytes, clusterBytes);
  }
  bool VolumeFormat(const std::string& folder, std::string& name) override {
    return files_.VolumeFormat(folder, name);
  }
  bool FlushToDisk(const std::string& path, FileError& error) override {
    return files_.FlushToDisk(path, error);
  }
  using FileSystem::FlushToDisk;
  bool DeleteAtOnce(const std::string& path, FileError& error) override {
    return files_.DeleteAtOnce(path, error);
  }
  bool Delete(const std::string& path, FileError& error) override {
    return files_.Delete(path, error);
  }
  bool Move(const std::string& from, const std::string& to, FileError& error) override {
    return files_.Move(from, to, error);
  }
  bool MoveReplacing(const std::string& from, const std::string& to, FileError& error) override {
    return files_.MoveReplacing(from, to, error);
  }
  bool KeepAs(const std::string& path, const std::string& second, FileError& error) override {
    return files_.KeepAs(path, second, error);
  }
  bool DeleteFolder(const std::string& path, FileError& error) override {
    return files_.DeleteFolder(path, error);
  }
  using FileSystem::Delete;
  using FileSystem::DeleteAtOnce;
  using FileSystem::Kind;
  using FileSystem::Move;
  using FileSystem::MoveReplacing;
  bool Confine(const std::vector<std::string>& folders, std::vector<std::string>& real,
               FileError& error) override {
    return files_.Confine(folders, real, error);
  }
  bool LeadsOutside(const std::string& path, std::string& link, std::string& where) override {
    return files_.LeadsOutside(path, link, where);
  }
  bool SoleName(const std::string& path, FileError& error) override {
    return files_.SoleName(path, error);
  }

 private:
  FileSystem& files_;
  RunProgress& progress_;
};

// The engine, telling a RunProgress how far each patch has come.
class CountedEngine : public PatchEngine, private PatchProgress {
 public:
  CountedEngine(PatchEngine& engine, RunProgress& progress) : engine_(engine), progress_(progress) {}
  bool Apply(const std::string& oldPath, const std::string& patchPath, OutputFile& out,
             const std::string& newName, std::string& diagnostic) override {
    return engine_.ApplyWithProgress(oldPath, patchPath, out, newName, diagnostic, this);
  }

 private:
  void Written(uint64_t bytes) override { progress_.EngineWritten(bytes); }

  PatchEngine& engine_;
  RunProgress& progress_;
};
