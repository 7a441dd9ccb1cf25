#pragma once

#include <string>

#include "patch/ApplyPatch.h"

// Turns an old file and a patch file into a new file. The updater's own is
// the BSDIFF40 engine; tests put a stand-in here to choose what a patch gives.
class PatchEngine {
 public:
  virtual ~PatchEngine() = default;
  // False with the engine's diagnostic (possibly several lines, possibly empty).
  virtual bool Apply(const std::string& oldPath, const std::string& newPath,
                     const std::string& patchPath, std::string& diagnostic) = 0;
  // The same, telling `progress` (which may be null) how much of the new file
  // is written; an engine that cannot tell simply applies.
  virtual bool ApplyWithProgress(const std::string& oldPath, const std::string& newPath,
                                 const std::string& patchPath, std::string& diagnostic,
                                 PatchProgress* /*progress*/) {
    return Apply(oldPath, newPath, patchPath, diagnostic);
  }
};

// The BSDIFF40 engine on real files.
class FileEngine : public PatchEngine {
 public:
  bool Apply(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
             std::string& diagnostic) override;
  bool ApplyWithProgress(const std::string& oldPath, const std::string& newPath,
                         const std::string& patchPath, std::string& diagnostic,
                         PatchProgress* progress) override;
};
