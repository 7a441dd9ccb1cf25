#pragma once

#include <cstdint>
#include <string>

#include "patch/LargeDiff.h"
#include "patch/PatchWriter.h"

// The tools' way to the maker of large files (patch/LargePatch.h): both
// files read a piece at a time, never whole, so that a patch of files past
// a 32-bit tool's address space can be made.

// Whether a patch from an old file of this size is made so.
inline bool MadeInPieces(uint64_t oldSize) { return oldSize >= patchwriter::kTwoStage.from; }

// The memory such a patch takes at most: the matching's budget, the old
// file's anchor index and the coders.
uint64_t LargePatchMemory(uint64_t oldSize, patchwriter::PatchFormat format);

// Writes the patch from `oldPath` to `newPath` at `patchPath`. Its coded
// diff and extra blocks are set aside beside it ("<patch>.diff.tmp",
// "<patch>.extra.tmp") and removed however it ends; on failure no patch is
// left either, and `error` says what failed, naming the file; `noMemory`
// tells a failure for want of memory.
bool WriteLargePatchFile(const std::string& oldPath, const std::string& newPath,
                         const std::string& patchPath, patchwriter::PatchFormat format,
                         const patchwriter::LargeDiffOptions& options, uint64_t& patchBytes,
                         bool& noMemory, std::string& error);
