#include "tools/pack/FilePack.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "patch/ApplyPatch.h"
#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tools/FileIo.h"
#include "tools/LargePatchFile.h"
#include "tools/ToolText.h"
#include "tools/pack/MemoryBudget.h"
#include "tools/pack/NameRule.h"
#include "tools/pack/PackedCopy.h"

namespace {

// The CRC-32 of a file a block at a time: a file shipped whole may be larger
// than a 32-bit tool could hold.
bool StreamedCrc(const std::string& path, uint32_t& crc, std::string& error) {
  uLong sum = crc32(0, nullptr, 0);
  if (!ReadInBlocks(path,
                    [&](const unsigned char* block, size_t size) {
                      sum = crc32(sum, block, static_cast<uInt>(size));
                    },
                    error))
    return false;
  crc = static_cast<uint32_t>(sum);
  return true;
}

// One content a file has in the old releases, and the releases that have it.
struct OldContent {
  uint64_t size = 0;
  uint32_t crc = 0;
  std::vector<size_t> releases;
  std::vector<unsigned char> patch;  // while the choice is open
  uint64_t patchBytes = 0;
  // The bytes of the new file its patch carries as they are; 0 where the
  // patch was made in pieces, which does not count them.
  uint64_t newBytes = 0;
  // A patch of a large old file, made in pieces, is written where it ships
  // rather than held.
  std::string patchFile;
};

// Both versions of a file, whole; `noMemory` set, and no error, when the
// address space cannot hold them (a 32-bit tool and a file of a few hundred
// MiB or more).
bool ReadBoth(const std::string& oldPath, const std::string& newPath, FileBytes& oldBytes,
              FileBytes& newBytes, bool& noMemory, std::string& error) {
  for (const auto& [path, bytes] : {std::pair<const std::string*, FileBytes*>{&oldPath, &oldBytes},
                                    {&newPath, &newBytes}}) {
    FileError failure;
    if (ReadWholeFile(*path, *bytes, failure)) continue;
    if (failure.step == FileError::Step::kMemory) {
      noMemory = true;
      return false;
    }
    return ReadWholeFile(*path, *bytes, error);  // the failure in the packer's words
  }
  return true;
}

// A patch from `oldPath` to `newPath`, and the CRC-32 of both. False with no
// error and `noMemory` set when the two files cannot be held.
bool MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& name,
               MemoryGate& gate, patchwriter::PatchFormat format, std::vector<unsigned char>& patch, uint32_t& oldCrc,
               uint32_t& newCrc, bool& noMemory, uint64_t& carried,
               patchwriter::MakeProgress* progress, std::string& error) {
  FileBytes oldBytes, newBytes;
  if (!ReadBoth(oldPath, newPath, oldBytes, newBytes, noMemory, error)) {
    if (!noMemory) return false;
    // The other files packed at once may hold what was missing.
    gate.Alone();
    noMemory = false;
    const bool read = ReadBoth(oldPath, newPath, oldBytes, newBytes, noMemory, error);
    gate.Together();
    if (!read) return false;
  }
  oldCrc = Crc32(oldBytes.data.get(), oldBytes.size);
  newCrc = Crc32(newBytes.data.get(), newBytes.size);
  patchwriter::PatchContent content;
  if (!patchwriter::TryComputeDifference(oldBytes.data.get(), oldBytes.size, newBytes.data.get(),
                                         newBytes.size, format, content, progress)) {
    // The other files packed at once took the memory for the index.
    gate.Alone();
    patchwriter::TryComputeDifference(oldBytes.data.get(), oldBytes.size, newBytes.data.get(),
                                      newBytes.size, format, content, progress);
    gate.Together();
  }
  carried = content.extra.size();
  // Compressing needs room of its own: the inputs go first.
  oldBytes = FileBytes();
  newBytes = FileBytes();
  if (!patchwriter::AssemblePatch(content, format, patchwriter::ToolLevel(format), patch,
                                  progress)) {
    error = std::string(patchwriter::CoderName(format)) + " compression failed for " +
            DisplayPath(name);
    return false;
  }
  return true;
}

// The same for an old file too large to hold with the new one: both read a
// piece at a time, the patch written at `patchPath`. `crcsKnown` when the
// caller has read both files for their CRC-32 already: a file of several GiB
// is not read again for each old content.
bool MakeLargePatch(const std::string& oldPath, const std::string& newPath,
                    const std::string& patchPath, MemoryGate& gate,
                    patchwriter::PatchFormat format, uint64_t& patchBytes, bool crcsKnown,
                    uint32_t& oldCrc, uint32_t& newCrc, bool& noMemory,
                    patchwriter::MakeProgress* progress, std::string& error) {
  if (!crcsKnown &&
      (!StreamedCrc(oldPath, oldCrc, error) || !StreamedCrc(newPath, newCrc, error)))
    return false;
  patchwriter::LargeDiffOptions options;
  options.progress = progress;
  if (WriteLargePatchFile(oldPath, newPath, patchPath, format, options, patchBytes, noMemory,
                          error))
    return true;
  if (!noMemory) return false;
  // The other files packed at once may hold what was missing.
  gate.Alone();
  const bool made =
      WriteLargePatchFile(oldPath, newPath, patchPath, format, options, patchBytes, noMemory, error);
  gate.Together();
  if (noMemory) error.clear();
  return made;
}

// The patches of a file are weighed against the file as zstd frames once
// they, or the new bytes one of them carries, are 1/kTryFramesFrom of it.
constexpr uint64_t kTryFramesFrom = 8;

// The name in files\ of a whole file shipped compressed: its own with
// ".zst", moved aside where that is another file's name.
std::string PackedName(const FilePackContext& context, const std::string& name) {
  std::string stem = name;
  while (context.newNameKeys.count(WindowsNameKey(stem + ".zst")) != 0) stem += "_";
  return "files/" + stem + ".zst";
}

// A file that goes whole, with a copy action carrying its checksum: as zstd
// frames where that is smaller than the file, else as it is. Taken from
// NEW_DIR's file, not the package's copy, so that a copy gone wrong is
// caught at the player's rather than vouched for; the checksums are of the
// file as the copy writes it, the compressed one's SHA-256 beside them.
// `ready`, when given, is the frames already written at PackedName for the
// choice between them and the patches.
bool ShipWhole(const FilePackContext& context, size_t index, const std::string& name,
               const std::string& newPath, FileOutcome& outcome, std::string& error,
               const PackedCopy* ready = nullptr) {
  PackAction action;
  action.kind = PackAction::Kind::Copy;
  action.target = ScriptPath(name);
  std::string packedPath;
  PackedCopy packed;
  const std::string packedName = PackedName(context, name);
  FileProgress* progress = context.progress != nullptr ? &context.progress->File(index) : nullptr;
  // The file's last part, after any patches made for it.
  if (progress != nullptr && ready == nullptr) {
    progress->parts = progress->partsDone + 1;
    progress->StartPart(false);
  }
  if (!context.output->PathFor(packedName, packedPath, error)) return false;
  if (ready != nullptr) {
    packed = *ready;
  } else if (!WritePackedCopy(newPath, packedPath, patchwriter::kZstdLevel, packed, error,
                              progress != nullptr ? &progress->make : nullptr)) {
    return false;
  }
  if (packed.packedBytes < outcome.newSize) {
    action.file = ScriptPath(packedName);
    action.compression = true;
    action.newCrc = packed.crc;
    action.sha256 = packed.sha256;
    action.packedSha256 = packed.packedSha256;
    outcome.wholeBytes = packed.packedBytes;
  } else {
    std::string ignored, shipped;
    RemoveFile(packedPath, ignored);
    action.file = ScriptPath("files/" + name);
    if (!context.output->PathFor("files/" + name, shipped, error) ||
        !CopyWholeFile(newPath, shipped, error) || !StreamedCrc(newPath, action.newCrc, error))
      return false;
    outcome.wholeBytes = outcome.newSize;
  }
  for (ReleaseShare& share : outcome.releases) {
    if (share.gets != ReleaseGets::Nothing) share.gets = ReleaseGets::Whole;
    // What the whole file stood in for is now known.
    if (share.aloneBytes == outcome.newSize) share.aloneBytes = outcome.wholeBytes;
  }
  outcome.actions.push_back(action);
  return true;
}

// The name of the patch from content `number` (from 1) of a file with
// `contents` of them: the file's own name with ".bsdiff" when it has one, as
// ever; else numbered, and moved aside where that is another file's name
// with ".bsdiff" (a "lib.so" beside a "lib.so.1").
std::string PatchName(const FilePackContext& context, const std::string& name, size_t number,
                      size_t contents) {
  if (contents == 1) return "patches/" + name + ".bsdiff";
  std::string stem = name + "." + std::to_string(number);
  while (context.newNameKeys.count(WindowsNameKey(stem)) != 0) stem += "_";
  return "patches/" + stem + ".bsdiff";
}

bool Pack(const FilePackContext& context, size_t index, unsigned job, FileOutcome& outcome) {
  const std::vector<PackPlan>& plans = *context.plans;
  const PlannedFile& file = plans.front().files[index];
  const std::string& name = file.newName;
  const std::string newPath = JoinPath(context.newRoot, name);
  std::string& error = outcome.error;
  outcome.newSize = file.newSize;
  outcome.releases.resize(plans.size());

  bool lacking = false;
  std::vector<size_t> changed;
  for (size_t release = 0; release < plans.size(); ++release) {
    const PlannedFile& old = plans[release].files[index];
    ReleaseShare& share = outcome.releases[release];
    if (old.oldName.empty()) {
      lacking = true;
      share.gets = ReleaseGets::Whole;
      share.aloneBytes = file.newSize;
      continue;
    }
    share.has = true;
    share.oldSize = old.oldSize;
    if (old.unchanged) continue;
    if (old.oldSize == file.newSize) {
      const Comparison same =
          CompareFiles(JoinPath(context.oldRoots[release], old.oldName), newPath, error);
      if (same == Comparison::Failed) return false;
      if (same == Comparison::Same) continue;
    }
    changed.push_back(release);
    share.gets = ReleaseGets::Whole;
    share.aloneBytes = file.newSize;
    // Not patched here, so a package from this release alone might have.
    share.aloneExact = false;
  }
  if (changed.empty() && !lacking) return true;
  if (lacking) {
    outcome.choice = FileOutcome::Choice::New;
    return ShipWhole(context, index, name, newPath, outcome, error);
  }

  // The old contents, oldest first. With one release there is one, whose
  // checksum the patch's own reading gives.
  std::vector<OldContent> contents;
  uint32_t newCrc = 0;
  bool apart = true;  // the updater tells every content from the others and the new version
  if (changed.size() == 1) {
    contents.push_back({outcome.releases[changed[0]].oldSize, 0, {changed[0]}, {}, 0, 0, {}});
  } else {
    if (!StreamedCrc(newPath, newCrc, error)) return false;
    for (const size_t release : changed) {
      ReleaseShare& share = outcome.releases[release];
      if (!StreamedCrc(JoinPath(context.oldRoots[release], plans[release].files[index].oldName),
                       share.oldCrc, error))
        return false;
      auto same = std::find_if(contents.begin(), contents.end(), [&](const OldContent& content) {
        return content.size == share.oldSize && content.crc == share.oldCrc;
      });
      if (same == contents.end()) {
        contents.push_back({share.oldSize, share.oldCrc, {}, {}, 0, 0, {}});
        same = contents.end() - 1;
      }
      same->releases.push_back(release);
    }
    for (size_t a = 0; a < contents.size(); ++a) {
      if (contents[a].crc == newCrc) apart = false;
      for (size_t b = a + 1; b < contents.size(); ++b)
        if (contents[a].crc == contents[b].crc) apart = false;
    }
  }
  if (!apart) {
    // The updater picks a version by its CRC-32 alone: two contents of one
    // CRC would take one patch, a content of the new CRC none.
    outcome.choice = FileOutcome::Choice::Whole;
    return ShipWhole(context, index, name, newPath, outcome, error);
  }

  // Every content's patch is made, even once their sum outgrows the file:
  // what a package from each release alone would ship stays exact.
  uint64_t sum = 0;
  FileProgress* progress = context.progress != nullptr ? &context.progress->File(index) : nullptr;
  if (progress != nullptr) progress->parts = unsigned(contents.size());
  // Patches already written where they ship, to go if the file goes whole.
  const auto removeWritten = [&] {
    std::string ignored;
    for (OldContent& content : contents)
      if (!content.patchFile.empty()) RemoveFile(content.patchFile, ignored);
  };
  for (size_t number = 0; number < contents.size(); ++number) {
    OldContent& content = contents[number];
    if (progress != nullptr) progress->StartPart(true);
    const size_t first = content.releases.front();
    const std::string oldPath = JoinPath(context.oldRoots[first], plans[first].files[index].oldName);
    // With several old releases both files were read for their CRC-32 above.
    uint32_t oldCrc = content.crc;
    bool noMemory = false;
    patchwriter::MakeProgress* const counts = progress != nullptr ? &progress->make : nullptr;
    bool made = false;
    if (MadeInPieces(content.size)) {
      std::string shipped;
      if (!context.output->PathFor(PatchName(context, name, number + 1, contents.size()), shipped,
                                   error))
        return false;
      made = MakeLargePatch(oldPath, newPath, shipped, *context.gate, context.format,
                            content.patchBytes, changed.size() > 1, oldCrc, newCrc, noMemory,
                            counts, error);
      if (made) content.patchFile = shipped;
    } else {
      made = MakePatch(oldPath, newPath, name, *context.gate, context.format, content.patch,
                       oldCrc, newCrc, noMemory, content.newBytes, counts, error);
      content.patchBytes = content.patch.size();
    }
    if (!made) {
      removeWritten();
      if (!noMemory) return false;
      outcome.choice = FileOutcome::Choice::Whole;
      outcome.noMemory = true;
      return ShipWhole(context, index, name, newPath, outcome, error);
    }
    if (progress != nullptr) progress->EndPart();
    content.crc = oldCrc;
    sum += content.patchBytes;
    if (sum >= file.newSize) content.patch = std::vector<unsigned char>();
  }
  const bool full = context.fullFilesFrom && file.newSize >= *context.fullFilesFrom;
  for (const OldContent& content : contents) {
    for (const size_t release : content.releases) {
      ReleaseShare& share = outcome.releases[release];
      share.oldCrc = content.crc;
      share.aloneExact = true;
      share.aloneBytes = content.patchBytes < file.newSize
                             ? content.patchBytes + (full ? file.newSize : 0)
                             : file.newSize;
    }
  }
  if (sum >= file.newSize) {
    removeWritten();
    outcome.choice = FileOutcome::Choice::Whole;
    return ShipWhole(context, index, name, newPath, outcome, error);
  }
  // A file much changed may come smaller as zstd frames than as its patches,
  // whose new bytes are coded much as the frames would code them. Coding a
  // whole file costs about what its patch did, so the frames are tried only
  // where a patch carries at least an eighth of the file as new bytes, or
  // the patches come to an eighth of it.
  uint64_t carried = 0;
  for (const OldContent& content : contents) carried = std::max(carried, content.newBytes);
  if (sum * kTryFramesFrom >= file.newSize || carried * kTryFramesFrom >= file.newSize) {
    if (progress != nullptr) {
      progress->parts = progress->partsDone + 1;
      progress->StartPart(false);
    }
    PackedCopy packed;
    std::string packedPath;
    if (!context.output->PathFor(PackedName(context, name), packedPath, error) ||
        !WritePackedCopy(newPath, packedPath, patchwriter::kZstdLevel, packed, error,
                         progress != nullptr ? &progress->make : nullptr))
      return false;
    // What a package from each release alone would ship, by the same rule.
    for (const OldContent& content : contents)
      if ((content.patchBytes * kTryFramesFrom >= file.newSize ||
           content.newBytes * kTryFramesFrom >= file.newSize) &&
          packed.packedBytes <= content.patchBytes)
        for (const size_t release : content.releases)
          outcome.releases[release].aloneBytes = packed.packedBytes;
    if (packed.packedBytes <= sum) {
      removeWritten();
      outcome.choice = FileOutcome::Choice::Whole;
      return ShipWhole(context, index, name, newPath, outcome, error, &packed);
    }
    std::string ignored;
    RemoveFile(packedPath, ignored);
  }

  outcome.choice = FileOutcome::Choice::Patched;
  PackAction action;
  action.kind = PackAction::Kind::Patch;
  action.target = ScriptPath(name);
  action.newCrc = newCrc;
  for (size_t number = 0; number < contents.size(); ++number) {
    const OldContent& content = contents[number];
    const std::string patchName = PatchName(context, name, number + 1, contents.size());
    std::string shipped;
    if (!context.output->PathFor(patchName, shipped, error) ||
        (content.patchFile.empty() &&
         !WriteWholeFile(shipped, content.patch.data(), content.patch.size(), error)))
      return false;
    const size_t first = content.releases.front();
    const std::string oldPath = JoinPath(context.oldRoots[first], plans[first].files[index].oldName);
    const std::string check = context.output->Scratch(job);
    std::string diagnostic;
    const bool rebuilt =
        ApplyPatchFiles(oldPath.c_str(), check.c_str(), shipped.c_str(), &diagnostic);
    outcome.diagnostic += diagnostic;
    if (!rebuilt || CompareFiles(check, newPath, error) != Comparison::Same) {
      error = "the patch made for " + DisplayPath(name) +
              " does not rebuild the new file with the updater's engine; nothing was written";
      return false;
    }
    std::string ignored;
    RemoveFile(check, ignored);
    action.versions.push_back({content.crc, ScriptPath(patchName), {}});
    outcome.patches.push_back(
        {ScriptPath(patchName), content.crc, content.size, content.patchBytes, content.releases});
    for (const size_t release : content.releases) {
      outcome.releases[release].gets = ReleaseGets::Patch;
      outcome.releases[release].patch = number;
    }
  }

  // For installations whose copy of the file was changed (a modded or damaged
  // file): the updater puts the whole new file in its place.
  if (full) {
    std::string whole;
    if (!context.output->PathFor("files/" + name, whole, error) ||
        !CopyWholeFile(newPath, whole, error))
      return false;
    action.fullFile = ScriptPath("files/" + name);
    outcome.wholeBytes = file.newSize;
  }
  outcome.actions.push_back(action);
  return true;
}

}  // namespace

uint64_t FilePackMemory(const FilePackContext& context, size_t index) {
  uint64_t most = 0;
  for (const PackPlan& plan : *context.plans) {
    const PlannedFile& file = plan.files[index];
    most = std::max(most, PackFileMemory(file.oldSize, file.newSize, !file.oldName.empty()));
  }
  return most;
}

bool PackOneFile(const FilePackContext& context, size_t index, unsigned job, FileOutcome& outcome) {
  const auto start = std::chrono::steady_clock::now();
  const bool packed = Pack(context, index, job, outcome);
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return packed;
}
