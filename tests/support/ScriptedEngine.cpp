#include "tests/support/ScriptedEngine.h"

bool ScriptedEngine::Apply(const std::string& oldPath, const std::string& newPath,
                           const std::string& patchPath, std::string& diagnostic) {
  ++calls;
  if (!files_.Has(oldPath)) {
    diagnostic = oldPath + ": " + MemoryFileSystem::kNotFoundText;
    return false;
  }
  if (!files_.Has(patchPath)) {
    diagnostic = MemoryFileSystem::kNotFoundText + std::string("fopen(") + patchPath + ")";
    return false;
  }
  const std::string patch = files_.Content(patchPath);
  if (patch.compare(0, 5, "fail:") == 0) {
    files_.Put(newPath, "part");
    diagnostic = patch.substr(5);
    return false;
  }
  if (patch.compare(0, 4, "new:") != 0) {
    diagnostic = "Corrupt patch\n";
    return false;
  }
  FileError error;
  std::unique_ptr<OutputFile> out = files_.Create(newPath, error);
  const std::string content = patch.substr(4);
  if (!out || !out->Write(content.data(), static_cast<uint32_t>(content.size()), error)) {
    diagnostic = newPath + ": " + error.text;
    return false;
  }
  return true;
}
