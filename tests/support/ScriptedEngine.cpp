#include "tests/support/ScriptedEngine.h"

#include "patch/Format.h"

std::string ScriptedEngine::PatchFile(const std::string& instruction) {
  std::string file(patchformat::kMagic, sizeof patchformat::kMagic);
  const int64_t newSize =
      instruction.compare(0, 4, "new:") == 0 ? int64_t(instruction.size() - 4) : 0;
  for (const int64_t field : {int64_t(0), int64_t(0), newSize}) {
    unsigned char bytes[patchformat::kIntegerSize];
    patchformat::EncodeInteger(field, bytes);
    file.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return file + instruction;
}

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
  const std::string file = files_.Content(patchPath);
  if (file.size() < size_t(patchformat::kHeaderSize) ||
      file.compare(0, sizeof patchformat::kMagic, patchformat::kMagic, sizeof patchformat::kMagic) != 0) {
    diagnostic = "Corrupt patch\n";
    return false;
  }
  const std::string patch = file.substr(patchformat::kHeaderSize);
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
