#pragma once

#include <string>

// Turns an old file and a patch file into a new file. The updater's own is
// the BSDIFF40 engine; tests put a stand-in here to choose what a patch gives.
class PatchEngine {
 public:
  virtual ~PatchEngine() = default;
  // False with the engine's diagnostic (possibly several lines, possibly empty).
  virtual bool Apply(const std::string& oldPath, const std::string& newPath,
                     const std::string& patchPath, std::string& diagnostic) = 0;
};

// The BSDIFF40 engine on real files.
class FileEngine : public PatchEngine {
 public:
  bool Apply(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
             std::string& diagnostic) override;
};
