#include "core/RunProgress.h"

#include <tinyxml.h>

#include <algorithm>

#include "core/Localiser.h"
#include "core/UpdateCheck.h"

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
// What an action costs beyond its bytes (opening, renaming, flushing), in
// bar units: two hundred small copies still move the bar one by one.
constexpr uint64_t kActionFloor = 64 << 10;
// The bar's resolution for telling the reporter: a move smaller than this
// share of it is told with the next one.
constexpr double kSteps = 10000;

// A file that is not there weighs 0, so its action still gets the floor but no bytes.
uint64_t SizeOf(FileSystem& files, const std::string& path) {
  FileStamp stamp;
  return files.Stamp(path, stamp) ? stamp.size : 0;
}

uint64_t PatchBytes(uint64_t oldSize, uint64_t newSize) {
  // The engine reads the old file and writes the new one; the result is then
  // read again for its checksum.
  return oldSize + 2 * newSize;
}

// `part` of `whole`, as a share of `length`, without overflowing 64 bits.
uint64_t Share(uint64_t length, uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
  // More bytes than planned cannot push the bar past the end of the stretch. Otherwise the result
  // is cut to a whole number: 50 of 200 bytes in a stretch of 1000 gives 250.
  if (part >= whole) return length;
  return static_cast<uint64_t>(static_cast<long double>(length) * part / whole);
}

// Rounded to the nearest whole MB, as the status line shows sizes.
uint64_t Megabytes(uint64_t bytes) { return (bytes + kMiB / 2) / kMiB; }

// What the check reads of the shipped files for one patch action: the patch
// file of the version the target is at (read through, and once more to be
// hashed where it has a hash), or the whole file. Which version that is
// only the check finds, from the target's CRC: the plan, made before it,
// counts the largest.
uint64_t ChosenPatchBytes(FileSystem& files, const ScriptAction& action) {
  uint64_t most = 0;
  for (const OldVersion& version : action.versions) {
    if (version.patchFile == nullptr) continue;
    const uint64_t size = SizeOf(files, version.patchFile);
    most = std::max(most, version.sha256 != nullptr ? 2 * size : size);
  }
  if (action.versions.empty() && action.fullFile != nullptr && action.fullSha256 != nullptr)
    most = SizeOf(files, action.fullFile);
  return most;
}

}  // namespace

ProgressPlan PlanProgress(FileSystem& files, const std::string& installPath,
                          const TiXmlDocument& script) {
  ProgressPlan plan;
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ScriptAction action = ReadAction(*element);
    ProgressPlan::Action entry;
    entry.kind = action.kind;
    if (action.target != nullptr) entry.target = action.target;
    switch (action.kind) {
      case ActionKind::Patch:
        if (action.missing != nullptr || installPath.empty()) break;
        entry.path = installPath + "\\" + action.target;
        entry.oldSize = SizeOf(files, entry.path);
        entry.newSize = entry.oldSize;
        entry.bytes = PatchBytes(entry.oldSize, entry.newSize);
        plan.checkBytes += entry.oldSize;
        plan.checkBytes += ChosenPatchBytes(files, action);
        break;
      case ActionKind::Copy:
        entry.number = ++plan.copies;
        if (action.missing != nullptr) break;
        entry.hasCrc = action.hasCrc;
        entry.size = SizeOf(files, action.source);
        // Read and written, then read again when it carries a checksum,
        // which the check also reads (the source's, and the installed file's).
        entry.bytes = entry.size * (entry.hasCrc ? 3 : 2);
        // A compressed source writes more than it reads: its decoded size
        // comes from the check (RefinePlan).
        if (action.compression != nullptr && !installPath.empty())
          entry.path = installPath + "\\" + action.target;
        if (action.sha256 != nullptr) plan.checkBytes += entry.size;
        if (entry.hasCrc) {
          plan.checkBytes += entry.size;
          if (!installPath.empty())
            plan.checkBytes += SizeOf(files, installPath + "\\" + action.target);
        }
        break;
      case ActionKind::Delete:
      case ActionKind::DeleteInstalled:
        entry.number = ++plan.deletes;
        break;
      case ActionKind::Untyped:
      case ActionKind::Ignored:
        break;
    }
    plan.actions.push_back(entry);
  }
  return plan;
}

void RefinePlan(ProgressPlan& plan, const CheckReport& report) {
  for (ProgressPlan::Action& action : plan.actions) {
    if (action.kind == ActionKind::Copy && !action.path.empty()) {
      const auto decoded = report.newSizes.find(action.path);
      if (decoded != report.newSizes.end())
        action.bytes = action.size + decoded->second * (action.hasCrc ? 2 : 1);
      continue;
    }
    if (action.kind != ActionKind::Patch) continue;
    const auto found = report.newSizes.find(action.path);
    if (found == report.newSizes.end()) {
      action.bytes = 0;  // nothing to write: applied already, or completed by a rename
      continue;
    }
    action.newSize = found->second;
    action.bytes = PatchBytes(action.oldSize, action.newSize);
  }
}

void RunProgress::BeginCheck(const ProgressPlan& plan, bool withActions) {
  plan_ = &plan;
  total_ = plan.checkBytes;
  if (withActions) {
    for (const ProgressPlan::Action& action : plan.actions) total_ += action.bytes + kActionFloor;
  }
  // Show divides by the total, so an empty plan still needs one unit.
  if (total_ == 0) total_ = 1;
  // Set directly, because MoveTo would refuse to go back.
  position_ = 0;
  lastShown_ = UINT64_MAX;
  actionStarts_.clear();
  action_ = SIZE_MAX;
  Enter(0, std::min(plan.checkBytes, total_), plan.checkBytes);
}

// Example: a patch already applied weighs 64 KB, and a 192 KB copy without a checksum weighs 384 +
// 64 = 448 KB. Of the 512 KB together, the patch gets the first eighth of the span and the copy
// the other seven.
void RunProgress::LayOutActions(const ProgressPlan& plan) {
  plan_ = &plan;
  uint64_t weight = 0;
  for (const ProgressPlan::Action& action : plan.actions) weight += action.bytes + kActionFloor;
  // The check's stretch stays as it was laid out; the actions share the
  // rest in proportion to what the check found they will do.
  const uint64_t base = std::min(plan.checkBytes, total_);
  const uint64_t span = total_ - base;
  actionStarts_.clear();
  uint64_t before = 0;
  for (const ProgressPlan::Action& action : plan.actions) {
    actionStarts_.push_back(base + Share(span, before, weight));
    before += action.bytes + kActionFloor;
  }
  actionsEnd_ = total_;
}

// Closes the current stretch and waits at its end: with no length and no bytes, further reads are
// counted but do not move the bar.
void RunProgress::Hold() { Enter(std::max(position_, start_ + length_), 0, 0); }

void RunProgress::BeginAction(size_t index) {
  if (plan_ == nullptr || index >= actionStarts_.size()) return;
  action_ = index;
  const uint64_t end = index + 1 < actionStarts_.size() ? actionStarts_[index + 1] : actionsEnd_;
  const ProgressPlan::Action& action = plan_->actions[index];
  Enter(actionStarts_[index], end - actionStarts_[index], action.bytes);
  switch (action.kind) {
    case ActionKind::Patch:
      lastMegabytes_ = UINT64_MAX;
      PatchStatus(0);
      break;
    case ActionKind::Copy:
      SayStatus(reporter_, localiser_, Message::StatusCopying,
                {{"number", std::to_string(action.number)},
                 {"count", std::to_string(plan_->copies)}});
      break;
    case ActionKind::Delete:
    case ActionKind::DeleteInstalled:
      SayStatus(reporter_, localiser_, Message::StatusDeleting,
                {{"number", std::to_string(action.number)},
                 {"count", std::to_string(plan_->deletes)}});
      break;
    case ActionKind::Untyped:
    case ActionKind::Ignored:
      break;
  }
}

void RunProgress::Count(uint64_t bytes) {
  if (plan_ == nullptr) return;  // before the check: the message table
  counted_ += bytes;
  // Computed from the stretch's running count rather than added up, so rounding losses do not pile
  // up over many small reads.
  MoveTo(start_ + Share(length_, counted_, bytes_));
  Show(false);
}

// Takes the amount written so far, not the amount since the last call. With an old file of 100
// bytes and a new one of 50, 25 written counts as 75 of the 150 the engine handles; reading the
// result back brings the planned total to 200.
void RunProgress::EngineWritten(uint64_t bytes) {
  if (plan_ == nullptr || action_ >= plan_->actions.size()) return;
  const ProgressPlan::Action& action = plan_->actions[action_];
  if (!engineBegun_) {
    engineBegun_ = true;
    // Bytes counted earlier in this action, such as a checksum read of the target, stay beneath
    // the engine's share.
    engineBase_ = counted_;
  }
  // The engine reads the old file as it writes the new one: both count.
  const uint64_t engineBytes =
      action.newSize > 0 ? Share(action.oldSize + action.newSize, bytes, action.newSize) : bytes;
  counted_ = engineBase_ + engineBytes;
  MoveTo(start_ + Share(length_, counted_, bytes_));
  Show(false);
  if (action.kind == ActionKind::Patch) PatchStatus(bytes);
}

void RunProgress::Complete() {
  position_ = total_;
  // Forced, so that the reporter is told the full total even when the last step was already shown.
  Show(true);
}

// Counting starts afresh in each stretch, and the bar jumps to its start unless it is already
// further on.
void RunProgress::Enter(uint64_t start, uint64_t length, uint64_t bytes) {
  start_ = start;
  length_ = length;
  bytes_ = bytes;
  counted_ = 0;
  engineBegun_ = false;
  MoveTo(start);
  Show(true);
}

void RunProgress::MoveTo(uint64_t position) {
  position = std::min(position, total_);
  if (position > position_) position_ = position;
}

void RunProgress::Show(bool always) {
  // With a total of 1,000,000 a step is 100 bytes: going from 150 to 190 stays in step 1 and is
  // not reported.
  const uint64_t step = static_cast<uint64_t>(static_cast<long double>(position_) * kSteps / total_);
  if (!always && step == lastShown_) return;
  lastShown_ = step;
  reporter_.Progress(position_, total_);
}

void RunProgress::PatchStatus(uint64_t written) {
  const ProgressPlan::Action& action = plan_->actions[action_];
  if (action.newSize < kMiB) {
    if (written == 0)
      SayStatus(reporter_, localiser_, Message::StatusPatching, {{"file", action.target}});
    return;
  }
  const uint64_t megabytes = Megabytes(written);
  if (megabytes == lastMegabytes_) return;
  lastMegabytes_ = megabytes;
  SayStatus(reporter_, localiser_, Message::StatusPatchingMegabytes,
            {{"file", action.target},
             {"done", std::to_string(megabytes)},
             {"total", std::to_string(Megabytes(action.newSize))}});
}

namespace {

// Owns the file it wraps and only refers to the progress, which must outlive it. A failed read
// counts nothing.
class CountedInput : public InputFile {
 public:
  CountedInput(std::unique_ptr<InputFile> file, RunProgress& progress)
      : file_(std::move(file)), progress_(progress) {}
  bool Read(void* buffer, uint32_t size, uint32_t& got, FileError& error) override {
    const bool read = file_->Read(buffer, size, got, error);
    if (read && got > 0) progress_.Count(got);
    return read;
  }

 private:
  std::unique_ptr<InputFile> file_;
  RunProgress& progress_;
};

class CountedOutput : public OutputFile {
 public:
  CountedOutput(std::unique_ptr<OutputFile> file, RunProgress& progress)
      : file_(std::move(file)), progress_(progress) {}
  bool Write(const void* data, uint32_t size, FileError& error) override {
    const bool written = file_->Write(data, size, error);
    if (written) progress_.Count(size);
    return written;
  }
  bool Flush(FileError& error) override { return file_->Flush(error); }

 private:
  std::unique_ptr<OutputFile> file_;
  RunProgress& progress_;
};

}  // namespace

// The file is opened by the wrapped file system; a failure passes through with its error as it was
// set there.
std::unique_ptr<InputFile> CountedFiles::OpenForReading(const std::string& path,
                                                        FileError& error) {
  std::unique_ptr<InputFile> file = files_.OpenForReading(path, error);
  if (!file) return nullptr;
  return std::make_unique<CountedInput>(std::move(file), progress_);
}

std::unique_ptr<InputFile> CountedFiles::OpenAndHold(const std::string& path, FileError& error) {
  std::unique_ptr<InputFile> file = files_.OpenAndHold(path, error);
  if (!file) return nullptr;
  return std::make_unique<CountedInput>(std::move(file), progress_);
}

std::unique_ptr<OutputFile> CountedFiles::Create(const std::string& path, FileError& error) {
  std::unique_ptr<OutputFile> file = files_.Create(path, error);
  if (!file) return nullptr;
  return std::make_unique<CountedOutput>(std::move(file), progress_);
}
