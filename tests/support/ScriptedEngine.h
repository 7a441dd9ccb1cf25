#pragma once

#include <map>
#include <string>

#include "core/PatchEngine.h"
#include "tests/support/MemoryFileSystem.h"

// Stands in for the patch engine on a MemoryFileSystem: a patch file's
// content, after a real header, names what applying it gives.
// "new:<content>" writes that content to the output; "fail:<diagnostic>"
// fails with that diagnostic after writing a part of a result, as a full
// disk would. PatchFile makes such a file.
class ScriptedEngine : public PatchEngine {
 public:
  explicit ScriptedEngine(MemoryFileSystem& files) : files_(files) {}

  bool Apply(const std::string& oldPath, const std::string& patchPath, OutputFile& out,
             const std::string& newName, std::string& diagnostic) override;
  // Tells `progress` of half the new content, then of all of it; of the
  // part written when the patch fails.
  bool ApplyWithProgress(const std::string& oldPath, const std::string& patchPath,
                         OutputFile& out, const std::string& newName, std::string& diagnostic,
                         PatchProgress* progress) override;

  static std::string PatchFile(const std::string& instruction);

  int calls = 0;

 private:
  // The bytes written in `written`.
  bool Run(const std::string& oldPath, const std::string& patchPath, OutputFile& out,
           const std::string& newName, std::string& diagnostic, uint64_t& written);

  MemoryFileSystem& files_;
};
