#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "patch/PatchWriter.h"
#include "tools/pack/PackJobs.h"
#include "tools/pack/PackOutput.h"
#include "tools/pack/PackPlan.h"
#include "tools/pack/Progress.h"
#include "tools/pack/ScriptWriter.h"

// What one old release gets of one file of the new release.
enum class ReleaseGets {
  Nothing,  // its copy is the new version already
  Patch,    // the patch from its content (FileOutcome::patches[patch])
  Whole,    // the whole new file
};

struct ReleaseShare {
  bool has = false;  // the release has the file (under its name or in other case)
  uint64_t oldSize = 0;
  uint32_t oldCrc = 0;  // known when it differs and was read
  ReleaseGets gets = ReleaseGets::Nothing;
  size_t patch = 0;
  // What a package from this release alone would ship for the file: the
  // same choice made with its patch alone. `aloneExact` is false when no
  // patch was made for it (the file went whole for another release), so the
  // whole file stands in.
  uint64_t aloneBytes = 0;
  bool aloneExact = true;
};

struct MadePatch {
  std::string file;  // as the script names it
  uint32_t oldCrc = 0;
  uint64_t oldSize = 0;
  uint64_t bytes = 0;
  std::vector<size_t> releases;  // the old releases of this content
};

// What packing one file gave, kept until the files before it in the plan are
// done: the script, the report and the first failure follow the plan's order
// whatever order the jobs end in.
struct FileOutcome {
  enum class Choice {
    Unchanged,  // every old release has the new version
    Patched,
    New,        // brought by a copy, some old release lacking it
    Whole,      // a changed file shipped whole: smaller so, or no memory to patch it
  } choice = Choice::Unchanged;
  bool noMemory = false;  // whole because its two versions could not be held to patch it
  uint64_t newSize = 0;
  std::vector<ReleaseShare> releases;  // one per old release, oldest first
  std::vector<MadePatch> patches;      // shipped; empty when the file went whole
  uint64_t wholeBytes = 0;             // bytes in files\ for it (a copy or a fullFile)
  double seconds = 0;
  std::vector<PackAction> actions;
  std::string diagnostic;  // the engine's words on its checks, printed in plan order
  std::string error;
};

// The inputs every file's packing shares, read only while files are packed.
struct FilePackContext {
  std::vector<std::string> oldRoots;  // oldest first
  std::string newRoot;
  const std::vector<PackPlan>* plans = nullptr;  // one per old release, files in one order
  std::optional<uint64_t> fullFilesFrom;
  // The Windows keys of every file of the new release: a patch named after
  // one file never takes the name of another's.
  std::set<std::string> newNameKeys;
  PackOutput* output = nullptr;
  MemoryGate* gate = nullptr;
  patchwriter::PatchFormat format = patchwriter::PatchFormat::kZstd;
  // Each file's progress as its job makes it; none while unset.
  Progress* progress = nullptr;
};

// The peak memory of packing file `index`: its largest old version's diff.
uint64_t FilePackMemory(const FilePackContext& context, size_t index);

// Packs file `index` of the plans against every old release: a patch from
// each distinct old content (by size and CRC-32; releases that share one
// share its patch), or the whole file where that ships fewer bytes, or a
// release lacks it, or the updater could not tell two of its versions apart
// by CRC-32. Every patch is applied again with the updater's engine and
// compared with the new file. `job` numbers the scratch file.
bool PackOneFile(const FilePackContext& context, size_t index, unsigned job, FileOutcome& outcome);
