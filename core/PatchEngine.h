#pragma once

#include <string>

#include "core/FileSystem.h"
#include "patch/ApplyPatch.h"

// Turns an old file and a patch file into a new file. The updater's own is
// the BSDIFF40 engine; tests put a stand-in here to choose what a patch gives.
// The engine only writes the bytes: the caller makes the file they go into
// (where, under which name, and what becomes of it), so that the engine
// never acts on a path of the game's folders.
class PatchEngine {
 public:
  virtual ~PatchEngine() = default;
  // Writes the new version into `out`; `newName` is what a diagnostic calls
  // it. False with the engine's diagnostic (possibly several lines, possibly
  // empty); `out` may then hold a part of it.
  virtual bool Apply(const std::string& oldPath, const std::string& patchPath, OutputFile& out,
                     const std::string& newName, std::string& diagnostic) = 0;
  // The same, telling `progress` (which may be null) how much of the new file
  // is written; an engine that cannot tell simply applies.
  virtual bool ApplyWithProgress(const std::string& oldPath, const std::string& patchPath,
                                 OutputFile& out, const std::string& newName,
                                 std::string& diagnostic, PatchProgress* /*progress*/) {
    return Apply(oldPath, patchPath, out, newName, diagnostic);
  }
};

// The BSDIFF40 engine on real files.
class FileEngine : public PatchEngine {
 public:
  bool Apply(const std::string& oldPath, const std::string& patchPath, OutputFile& out,
             const std::string& newName, std::string& diagnostic) override;
  bool ApplyWithProgress(const std::string& oldPath, const std::string& patchPath,
                         OutputFile& out, const std::string& newName, std::string& diagnostic,
                         PatchProgress* progress) override;
};
