/*
 * Checks shipped files against their SHA-256 and keeps those that match open, with the folders on
 * their paths held, until Release. Use settles each path once, remembers the answer, and passes on
 * the CRC-32 it worked out in the same reading. What goes wrong is added to the caller's list as a
 * sentence to show. MissingSignedHashes stands apart: it looks only at the script and opens no
 * shipped file.
 */
#include "core/ShippedFiles.h"

#include <tinyxml.h>

#include "core/ActionReader.h"
#include "core/Crc32.h"
#include "core/Sha256.h"
#include "core/Text.h"
#include "platform/Utf8.h"

namespace {

// The folders the path goes through, outermost first: the program's own
// (relative paths start there) and each one named, short of a drive's root
// or a network share's.
std::vector<std::string> FoldersOn(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::vector<std::string> folders;
  size_t skip = 0;  // separators that only end a root's name
  // Separators are counted, not names. In \\server\share\dir\file the first four belong to the
  // root, so the first folder listed is \\server\share\dir; in C:\game\file one does, which gives
  // C:\game.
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
    // Each later separator ends a folder's name, so the file itself is never listed: data\new\file
    // gives ".", "data" and "data\new".
    if (!separator(path[at]) || ++seen <= skip) continue;
    folders.push_back(path.substr(0, at));
  }
  return folders;
}

}  // namespace

// Stops at the first folder that cannot be held, with one problem added. Those already held stay
// so until Release, and later files below them do not hold them again.
bool ShippedFiles::HoldFolders(const std::string& path, std::vector<std::string>& problems) {
  for (const std::string& folder : FoldersOn(path)) {
    if (heldFolders_.count(folder) != 0) continue;
    FileError error;
    std::unique_ptr<FolderHold> hold = files_.HoldFolder(folder, error);
    if (!hold) {
      problems.push_back("The folder '" + folder + "' of the shipped files could not be " +
                         "held: " + OneLine(error.text));
      return false;
    }
    heldFolders_.insert(folder);
    folders_.push_back(std::move(hold));
  }
  return true;
}

bool ShippedFiles::Use(const char* what, const char* path, const char* hashText,
                       std::vector<std::string>& problems) {
  // The action's own check says so, and of a name that is not UTF-8 too.
  if (path == nullptr || !IsValidUtf8(path)) return true;
  // With no hash there is nothing to compare: the file is neither opened nor held, and no answer
  // is remembered.
  if (hashText == nullptr) return true;
  const auto decided = decided_.find(path);
  // Asking again about a path costs no second reading and does not repeat its problem.
  if (decided != decided_.end()) return decided->second;
  // Recorded as unusable first, so every early return below leaves that answer behind; only the
  // end of the method turns it to true.
  bool& usable = decided_[path];
  usable = false;
  const std::string name = std::string(what) + " '" + path + "'";
  Sha256Digest expected;
  if (!ParseSha256Hex(hashText, expected)) {
    problems.push_back(name + " has a SHA-256 that is not 64 hex digits");
    return false;
  }
  // The folders first: with them held, nothing can move the file away from
  // its path once it is held and hashed.
  if (!HoldFolders(path, problems)) return false;
  FileError error;
  // The object read here is the one kept in `held_`, so there is no gap between hashing the file
  // and holding it.
  std::unique_ptr<InputFile> file = files_.OpenAndHold(path, error);
  if (!file) {
    problems.push_back(name + " could not be read: " + OneLine(error.text));
    return false;
  }
  Sha256 hash;
  uint32_t crc = 0;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    uint32_t got = 0;
    if (!file->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), got, error)) {
      problems.push_back(name + " could not be read: " + OneLine(error.text));
      return false;
    }
    // A successful read of no bytes is the end of the file.
    if (got == 0) break;
    hash.Update(buffer.data(), got);
    crc = Crc32(crc, buffer.data(), got);
  }
  if (hash.Finish() != expected) {
    problems.push_back(name + " is not the file the publisher shipped (its SHA-256 differs)");
    return false;
  }
  // Held, the file cannot change from what was just read.
  FileStamp stamp;
  // Without a stamp only the CRC goes unremembered; the file is still usable.
  if (files_.Stamp(path, stamp)) checksums_.Remember(path, stamp, crc);
  held_.push_back(std::move(file));
  usable = true;
  return true;
}

// Files are let go before the folders that keep them in place. The answers go too, since they hold
// only as long as the files do: a later Use reads and checks afresh.
void ShippedFiles::Release() {
  held_.clear();
  folders_.clear();
  heldFolders_.clear();
  decided_.clear();
}

namespace {

// Adds at most one problem, and none where the action names no file.
void RequireHash(const char* what, const char* path, const char* hashText,
                 std::vector<std::string>& problems) {
  if (path == nullptr || !IsValidUtf8(path)) return;
  const std::string name = std::string(what) + " '" + path + "'";
  Sha256Digest digest;
  if (hashText == nullptr)
    problems.push_back(name + " has no SHA-256 in the signed script");
  else if (!ParseSha256Hex(hashText, digest))
    problems.push_back(name + " has a SHA-256 that is not 64 hex digits");
}

}  // namespace

// An empty result means that every hash asked for below is present and well formed, not that any
// file matches it.
std::vector<std::string> MissingSignedHashes(const TiXmlDocument& script) {
  std::vector<std::string> problems;
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ScriptAction action = ReadAction(*element);
    if (action.kind == ActionKind::Patch) {
      // Every version's patch file is asked for, whichever one the target will turn out to need.
      for (const OldVersion& version : action.versions)
        RequireHash("The patch file", version.patchFile, version.sha256, problems);
      RequireHash("The whole file", action.fullFile, action.fullSha256, problems);
      // Without a target there is no name to put in the message.
      if (action.target == nullptr) continue;
      Sha256Digest digest;
      if (action.newSha256 == nullptr)
        problems.push_back("The patch action for '" + ShownUtf8(action.target) +
                           "' has no 'newSha256' in the signed script");
      else if (!ParseSha256Hex(action.newSha256, digest))
        problems.push_back("The patch action for '" + ShownUtf8(action.target) +
                           "' has a 'newSha256' that is not 64 hex digits");
    } else if (action.kind == ActionKind::Copy) {
      RequireHash("The copy source", action.source, ShippedSha256(action), problems);
      // A compressed source needs a second hash, for what it decodes to, beside the one for the
      // file as shipped.
      if (action.compression != nullptr)
        RequireHash("The decoded copy source", action.source, action.sha256, problems);
    }
  }
  return problems;
}
