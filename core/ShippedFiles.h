#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ChecksumCache.h"
#include "core/FileSystem.h"

class TiXmlDocument;

// The files a package ships (patch files, whole files, copy sources) that the
// script gives a SHA-256 for, each opened once, hashed and compared, and held
// from then on so that nobody can put another file in its place before it is
// used: the package lies in a folder any program of the player's may write.
struct ShippedFiles {
  // What must not run: a file missing, unreadable or of another hash, or,
  // where hashes are required, a shipped file the script gives none for.
  std::vector<std::string> problems;
  // Open until the run ends, with every folder on their paths.
  std::vector<std::unique_ptr<InputFile>> held;
  std::vector<std::unique_ptr<FolderHold>> folders;
  std::set<std::string> heldFolders;
};

// `hashesRequired`: the script is signed, so every shipped file must carry
// its hash (a signed script that left one out would still let it be swapped).
// The checksums taken on the same read go to `checksums`, so that the rest of
// the check does not read a held file again for its crc.
ShippedFiles HoldShippedFiles(FileSystem& files, const TiXmlDocument& script, bool hashesRequired,
                              ChecksumCache& checksums);
