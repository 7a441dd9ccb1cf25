#include "core/ShippedFiles.h"

#include <tinyxml.h>

#include "core/ActionReader.h"
#include "core/Sha256.h"
#include "core/Text.h"

namespace {

void Hold(FileSystem& files, const char* what, const char* path, const char* hashText,
          bool required, ShippedFiles& shipped) {
  if (path == nullptr) return;  // the action's own check says so
  const std::string name = std::string(what) + " '" + path + "'";
  if (hashText == nullptr) {
    if (required) shipped.problems.push_back(name + " has no SHA-256 in the signed script");
    return;
  }
  Sha256Digest expected;
  if (!ParseSha256Hex(hashText, expected)) {
    shipped.problems.push_back(name + " has a SHA-256 that is not 64 hex digits");
    return;
  }
  FileError error;
  std::unique_ptr<InputFile> file = files.OpenAndHold(path, error);
  if (!file) {
    shipped.problems.push_back(name + " could not be read: " + OneLine(error.text));
    return;
  }
  Sha256 hash;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got, error)) {
      shipped.problems.push_back(name + " could not be read: " + OneLine(error.text));
      return;
    }
    if (got == 0) break;
    hash.Update(buffer.data(), got);
  }
  if (hash.Finish() != expected) {
    shipped.problems.push_back(name + " is not the file the publisher shipped (its SHA-256 differs)");
    return;
  }
  shipped.held.push_back(std::move(file));
}

}  // namespace

ShippedFiles HoldShippedFiles(FileSystem& files, const TiXmlDocument& script, bool hashesRequired) {
  ShippedFiles shipped;
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ScriptAction action = ReadAction(*element);
    if (action.kind == ActionKind::Patch) {
      Hold(files, "The patch file", action.patchFile, action.sha256, hashesRequired, shipped);
      Hold(files, "The whole file", action.fullFile, action.fullSha256, hashesRequired, shipped);
    } else if (action.kind == ActionKind::Copy) {
      Hold(files, "The copy source", action.source, action.sha256, hashesRequired, shipped);
    }
  }
  return shipped;
}
