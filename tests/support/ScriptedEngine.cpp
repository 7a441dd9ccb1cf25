#include "tests/support/ScriptedEngine.h"

#include <bzlib.h>

#include <vector>

#include "patch/Format.h"

namespace {

std::string Compressed(const std::string& text) {
  // Text that does not compress comes out larger than it went in, so the buffer has room to spare:
  // 200 bytes get 200 + 2 + 700 = 902.
  std::vector<char> out(text.size() + text.size() / 100 + 700);
  unsigned int size = static_cast<unsigned int>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                           static_cast<unsigned int>(text.size()), 9, 0, 0);
  return std::string(out.data(), size);
}

std::string Decompressed(const std::string& stream) {
  // Output is limited to 1 MiB. A longer result or a damaged stream gives an empty string, which
  // Apply then reports as a corrupt patch.
  std::vector<char> out(1 << 20);
  unsigned int size = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffDecompress(out.data(), &size, const_cast<char*>(stream.data()),
                                 static_cast<unsigned int>(stream.size()), 0, 0) != BZ_OK)
    return std::string();
  return std::string(out.data(), size);
}

int64_t Field(const std::string& file, int offset) {
  return patchformat::DecodeInteger(reinterpret_cast<const unsigned char*>(file.data()) + offset);
}

}  // namespace

// Three real bzip2 blocks, so that the file reads as a patch to anyone who
// looks: empty control and diff blocks, the instruction in the extra block.
std::string ScriptedEngine::PatchFile(const std::string& instruction) {
  const std::string control = Compressed(""), diff = Compressed(""), extra = Compressed(instruction);
  std::string file(patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic);
  const int64_t newSize =
      instruction.compare(0, 4, "new:") == 0 ? int64_t(instruction.size() - 4) : 0;
  for (const int64_t field : {int64_t(control.size()), int64_t(diff.size()), newSize}) {
    unsigned char bytes[patchformat::kIntegerSize];
    patchformat::EncodeInteger(field, bytes);
    file.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return file + control + diff + extra;
}

bool ScriptedEngine::Run(const std::string& oldPath, const std::string& patchPath,
                         OutputFile& out, const std::string& newName, std::string& diagnostic,
                         uint64_t& written) {
  ++calls;
  written = 0;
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
      file.compare(0, sizeof patchformat::kBsdiff40Magic, patchformat::kBsdiff40Magic, sizeof patchformat::kBsdiff40Magic) != 0) {
    diagnostic = "Corrupt patch\n";
    return false;
  }
  const size_t extraStart = size_t(patchformat::kHeaderSize) +
                            size_t(Field(file, patchformat::kControlLengthOffset)) +
                            size_t(Field(file, patchformat::kDiffLengthOffset));
  const std::string patch = extraStart < file.size() ? Decompressed(file.substr(extraStart)) : "";
  const bool fails = patch.compare(0, 5, "fail:") == 0;
  if (!fails && patch.compare(0, 4, "new:") != 0) {
    diagnostic = "Corrupt patch\n";
    return false;
  }
  const std::string content = fails ? std::string("part") : patch.substr(4);
  FileError error;
  if (!out.Write(content.data(), static_cast<uint32_t>(content.size()), error)) {
    diagnostic = error.text + newName;
    return false;
  }
  written = content.size();
  if (fails) diagnostic = patch.substr(5);
  return !fails;
}

bool ScriptedEngine::Apply(const std::string& oldPath, const std::string& patchPath,
                           OutputFile& out, const std::string& newName, std::string& diagnostic) {
  uint64_t written = 0;
  return Run(oldPath, patchPath, out, newName, diagnostic, written);
}

bool ScriptedEngine::ApplyWithProgress(const std::string& oldPath, const std::string& patchPath,
                                       OutputFile& out, const std::string& newName,
                                       std::string& diagnostic, PatchProgress* progress) {
  uint64_t written = 0;
  const bool applied = Run(oldPath, patchPath, out, newName, diagnostic, written);
  if (progress != nullptr && written > 0) {
    if (applied) progress->Written(written / 2);
    progress->Written(written);
  }
  return applied;
}
