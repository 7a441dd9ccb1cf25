/*
 * Foretells a pack's choices without making a patch. For each planned file it sorts the old
 * releases into those that already have the new content, those that lack the file and groups
 * sharing one old content, then prints one line with the action that follows. Files are read only
 * where their sizes are equal, since different sizes already prove different contents. The totals
 * gathered on the way make up the closing summary.
 */
#include "tools/pack/DryRun.h"

#include "tools/FileIo.h"
#include "tools/ToolText.h"
#include "tools/pack/NameRule.h"

namespace {

// A patch reckoned at a tenth of its new file and what the file grew by:
// a game's revised files patch to less, a reworked one to more.
uint64_t PatchEstimate(uint64_t oldSize, uint64_t newSize) {
  // A file grown from 400 to 1000 bytes comes to 100 + 600 = 700. One grown from nothing would
  // come to 1100 and is held to 1000 below, so an estimate never exceeds the new file.
  const uint64_t estimate = newSize / 10 + (newSize > oldSize ? newSize - oldSize : 0);
  return estimate < newSize ? estimate : newSize;
}

std::string Names(const DryRunInput& input, const std::vector<size_t>& releases) {
  std::string names;
  for (size_t i = 0; i < releases.size(); ++i)
    names += (i ? ", " : "") + DisplayPath(input.oldDirsGiven[releases[i]]);
  return names;
}

// One distinct old content of a file and the releases that have it.
struct Content {
  // The release whose file stands for this content in later comparisons; it is also the first in
  // `releases`.
  size_t first;
  uint64_t size;
  std::vector<size_t> releases;
};

}  // namespace

bool PrintDryRun(const DryRunInput& input, FILE* out, std::string& error) {
  const std::vector<PackPlan>& plans = *input.plans;
  size_t patched = 0, copied = 0, unchanged = 0;
  uint64_t bytes = 0;
  // The same index means the same new file in every release's plan, and there must be at least one
  // plan.
  for (size_t index = 0; index < plans.front().files.size(); ++index) {
    const PlannedFile& file = plans.front().files[index];
    const std::string newPath = JoinPath(input.newRoot, file.newName);
    std::string line = DisplayPath(ScriptPath(file.newName)) + ": ";
    bool lacking = false;
    std::vector<Content> contents;
    for (size_t release = 0; release < plans.size() && !lacking; ++release) {
      const PlannedFile& old = plans[release].files[index];
      if (old.oldName.empty()) {
        lacking = true;
        continue;
      }
      const std::string oldPath = JoinPath(input.oldRoots[release], old.oldName);
      // A plan may leave a file of equal size unmarked though its bytes are the same, so the
      // contents decide. A failed comparison ends the run with the earlier lines already printed.
      if (!old.unchanged && old.oldSize == file.newSize) {
        const Comparison same = CompareFiles(oldPath, newPath, error);
        if (same == Comparison::Failed) return false;
        if (same == Comparison::Same) continue;
      } else if (old.unchanged) {
        continue;
      }
      // Releases of one content share its patch.
      Content* shared = nullptr;
      for (Content& content : contents) {
        // Once a match is found the remaining groups are passed over without reading their files.
        if (shared || content.size != old.oldSize) continue;
        const Comparison same = CompareFiles(
            JoinPath(input.oldRoots[content.first], plans[content.first].files[index].oldName),
            oldPath, error);
        if (same == Comparison::Failed) return false;
        if (same == Comparison::Same) shared = &content;
      }
      if (shared) shared->releases.push_back(release);
      else contents.push_back({release, old.oldSize, {release}});
    }
    uint64_t sum = 0;
    for (const Content& content : contents) sum += PatchEstimate(content.size, file.newSize);
    // This must be asked before the empty check: the loop stops at the first release without the
    // file, so `contents` may be empty or incomplete here, and the file would pass for unchanged.
    if (lacking) {
      line += "copy, new (" + std::to_string(file.newSize) + " bytes)";
      bytes += file.newSize;
      ++copied;
    } else if (contents.empty()) {
      line += "unchanged";
      ++unchanged;
    } else if (sum >= file.newSize) {
      // The patches are weighed together, as every one of them would ship: two old contents of 600
      // bytes and a new file of 1000 give 500 + 500, which is no gain. An empty new file also ends
      // here.
      line += "whole, smaller than a patch (" + std::to_string(file.newSize) + " bytes)";
      bytes += file.newSize;
      ++copied;
    } else {
      for (size_t i = 0; i < contents.size(); ++i)
        line += (i ? "; " : "") + std::string("patch from ") + Names(input, contents[i].releases) +
                " (about " + std::to_string(PatchEstimate(contents[i].size, file.newSize)) +
                " bytes)";
      bytes += sum;
      // From this size on the whole file ships beside its patches, so both are counted, though the
      // file's line names only the patches.
      if (input.fullFilesFrom && file.newSize >= *input.fullFilesFrom) bytes += file.newSize;
      ++patched;
    }
    PrintText(out, line + "\n");
  }
  if (!input.keepRemoved)
    for (const std::string& name : input.removed)
      PrintText(out, DisplayPath(ScriptPath(name)) + ": delete\n");
  PrintText(out, "Dry run for " + DisplayPath(input.outDirGiven) + ": " + std::to_string(patched) +
                     " patched, " + std::to_string(copied) + " copied, " +
                     std::to_string(unchanged) + " unchanged, " +
                     std::to_string(input.keepRemoved ? 0 : input.removed.size()) +
                     " removed; about " + std::to_string(bytes) +
                     " bytes of patches and whole files (a patch reckoned at a tenth of its "
                     "file and what it grew by). Nothing was written.\n");
  return true;
}
