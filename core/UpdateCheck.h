#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/ChecksumCache.h"
#include "core/Messages.h"
#include "core/ShippedFiles.h"
#include "core/UpdateEnvironment.h"

class TiXmlDocument;

// What checking a whole update before it changes anything found.
struct CheckReport {
  // Actions of a kind the updater carries out.
  size_t actions = 0;
  // What the player's box says of a problem, in their language; the log
  // line beside it keeps the details.
  struct Told {
    bool known = false;  // otherwise the box says it in general words
    Message message = Message::CheckProblem;
    std::string file;       // {file}, as the script names it
    std::string megabytes;  // {megabytes}
  };
  // Each would stop the run later: the run must not begin.
  std::vector<std::string> problems;
  // By the index of its problem; shorter where a problem was added without.
  std::vector<Told> told;
  void Add(std::string line, Message message, std::string file, std::string megabytes = {}) {
    told.resize(problems.size());
    problems.push_back(std::move(line));
    told.push_back(Told{true, message, std::move(file), std::move(megabytes)});
  }
  // Each is worth telling but changes nothing about the run.
  std::vector<std::string> warnings;
  // Actions that will fail without stopping the run (a copy that cannot be
  // made, an install-folder delete that is refused): the run warns of them
  // at the end, a check alone ends with its own exit code.
  std::vector<std::string> failingActions;
  // Patch targets another program kept from being read, as the running game
  // does: to be checked again once it has closed.
  std::set<std::string> heldTargets;
  // For each target of a patch action of several versions, the one it is
  // at ("'...' is at the version with CRC 0x..."), for /check to say.
  std::vector<std::string> versionsFound;
  // Every target already has its new version: nothing to do.
  bool alreadyApplied = true;
  // The most the run will have written beyond today's files at any moment:
  // each file in whole allocation units of the install drive, and the
  // journal with its undo folder.
  uint64_t peakGrowth = 0;
  // The size of the new file each patch target due for a change will get
  // (full path; from the patch's header, or the whole file's size), and
  // each compressed copy's decoded size (by its destination's full path).
  std::map<std::string, uint64_t> newSizes;
};

struct CheckScope {
  // Only these patch targets (full paths); all actions when empty.
  std::set<std::string> onlyTargets;
  // A target that cannot be read is a problem, not one to check again later.
  bool heldIsProblem = false;
  // The game's folder in application data, for the deletes there; empty
  // when it is not known.
  std::string appDataFolder;
  // The shipped files with a hash are hashed and held through this before
  // the check reads them; none is when it is null.
  ShippedFiles* shipped = nullptr;
  // A signed run: a patch result counts only with the SHA-256 the script
  // gives, so a `.patched` of another is no interrupted replacement.
  bool resultsBySha256 = false;
};

// Reads every action and every file the run will need: targets (their
// checksums through `checksums`, which the actions use again), patch files
// (present, readable, a header whose blocks fit in the file), whole files and
// copy sources (their checksums), the target rule, the folders copies need,
// and the free space on the install drive for the run's peak.
CheckReport CheckUpdate(const UpdateEnvironment& environment, const std::string& installPath,
                        const TiXmlDocument& script, ChecksumCache& checksums,
                        const CheckScope& scope = CheckScope());

// Room kept free beyond what the run writes, for the log and the system.
constexpr uint64_t kSpaceMargin = 1 << 20;
