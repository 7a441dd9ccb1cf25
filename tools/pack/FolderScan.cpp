/*
 * Walks a folder tree depth first and sorts what it finds into files, folders and unusable
 * entries, named relative to the root. One listing is passed down the whole recursion, and the
 * first folder that cannot be read ends the walk with the listing partly filled.
 */
#include "tools/pack/FolderScan.h"

#include "tools/FileIo.h"
#include "tools/ToolText.h"

namespace {

bool Scan(const std::string& folder, const std::string& prefix, FolderListing& listing,
          std::string& error) {
  std::vector<FolderEntry> entries;
  std::string reason;
  if (!ListFolder(folder, entries, reason)) {
    error = "could not read " + DisplayPath(folder) + ": " + reason;
    return false;
  }
  for (const FolderEntry& entry : entries) {
    const std::string name = prefix + entry.name;
    // Tested before the kind, so a folder with such a name is not entered. Unusable entries are
    // recorded and the scan goes on.
    if (!entry.validName) {
      listing.unusable.push_back("'" + DisplayPath(name) + "' in " + DisplayPath(listing.root) +
                                 " has a name that is not valid UTF-16 (shown with U+FFFD), "
                                 "which no path can reach: rename it");
    } else if (entry.kind == PathKind::Folder) {
      // Recorded before its contents, so a parent precedes its children: "data", then "data/maps".
      listing.folders.push_back(name);
      if (!Scan(JoinPath(folder, entry.name), name + "/", listing, error)) return false;
    } else if (entry.kind == PathKind::File) {
      listing.files.push_back({name, entry.size, entry.writeTime});
    } else {
      // A link to a folder would not be entered; a device or pipe has no content to ship.
      listing.unusable.push_back("'" + DisplayPath(name) + "' in " + DisplayPath(listing.root) +
                                 " is neither a plain file nor a folder");
    }
  }
  return true;
}

}  // namespace

bool ScanFolder(const std::string& root, FolderListing& listing, std::string& error) {
  listing = FolderListing();
  listing.root = root;
  return Scan(root, std::string(), listing, error);
}
