#include "core/ShippedFiles.h"

#include <tinyxml.h>
#include <zlib.h>

#include "core/ActionReader.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace {

// The folders the path goes through, outermost first: the program's own
// (relative paths start there) and each one named, short of a drive's root
// or a network share's.
std::vector<std::string> FoldersOn(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::vector<std::string> folders;
  size_t skip = 0;  // separators that only end a root's name
  if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
    skip = 4;  // the server's and the share's names
  else if (path.size() >= 2 && path[1] == ':')
    skip = 1;
  else if (!path.empty() && separator(path[0]))
    skip = 1;
  else
    folders.push_back(".");
  size_t seen = 0;
  for (size_t at = 0; at < path.size(); ++at) {
    if (!separator(path[at]) || ++seen <= skip) continue;
    folders.push_back(path.substr(0, at));
  }
  return folders;
}

bool HoldFolders(FileSystem& files, const std::string& path, ShippedFiles& shipped) {
  for (const std::string& folder : FoldersOn(path)) {
    if (shipped.heldFolders.count(folder) != 0) continue;
    FileError error;
    std::unique_ptr<FolderHold> hold = files.HoldFolder(folder, error);
    if (!hold) {
      shipped.problems.push_back("The folder '" + folder + "' of the shipped files could not be " +
                                 "held: " + OneLine(error.text));
      return false;
    }
    shipped.heldFolders.insert(folder);
    shipped.folders.push_back(std::move(hold));
  }
  return true;
}

void Hold(FileSystem& files, ChecksumCache& checksums, const char* what, const char* path,
          const char* hashText, bool required, ShippedFiles& shipped) {
  // The action's own check says so, and of a name that is not UTF-8 too.
  if (path == nullptr || !IsValidUtf8(path)) return;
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
  // The folders first: with them held, nothing can move the file away from
  // its path once it is held and hashed.
  if (!HoldFolders(files, path, shipped)) return;
  FileError error;
  std::unique_ptr<InputFile> file = files.OpenAndHold(path, error);
  if (!file) {
    shipped.problems.push_back(name + " could not be read: " + OneLine(error.text));
    return;
  }
  Sha256 hash;
  uLong crc = crc32(0, nullptr, 0);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got, error)) {
      shipped.problems.push_back(name + " could not be read: " + OneLine(error.text));
      return;
    }
    if (got == 0) break;
    hash.Update(buffer.data(), got);
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
  }
  if (hash.Finish() != expected) {
    shipped.problems.push_back(name + " is not the file the publisher shipped (its SHA-256 differs)");
    return;
  }
  // Held, the file cannot change from what was just read.
  FileStamp stamp;
  if (files.Stamp(path, stamp)) checksums.Remember(path, stamp, static_cast<uint32_t>(crc));
  shipped.held.push_back(std::move(file));
}

}  // namespace

ShippedFiles HoldShippedFiles(FileSystem& files, const TiXmlDocument& script, bool hashesRequired,
                              ChecksumCache& checksums) {
  ShippedFiles shipped;
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ScriptAction action = ReadAction(*element);
    if (action.kind == ActionKind::Patch) {
      Hold(files, checksums, "The patch file", action.patchFile, action.sha256, hashesRequired,
           shipped);
      Hold(files, checksums, "The whole file", action.fullFile, action.fullSha256, hashesRequired,
           shipped);
    } else if (action.kind == ActionKind::Copy) {
      Hold(files, checksums, "The copy source", action.source, action.sha256, hashesRequired,
           shipped);
    }
  }
  return shipped;
}
