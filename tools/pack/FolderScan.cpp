/*
 * Walks a folder tree entry by entry, collecting the relative names of folders and the names and
 * sizes of files, and stops at the first entry it must refuse.
 */
#include "tools/pack/FolderScan.h"

#include <system_error>

#include "tools/FileIo.h"

namespace fs = std::filesystem;

namespace {

template <typename Char>
bool IsAscii(const std::basic_string<Char>& text) {
  for (const Char c : text)
    if (static_cast<unsigned long>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool ScanFolder(const fs::path& root, FolderListing& listing, std::string& error) {
  listing.root = root;
  std::error_code failure;
  fs::recursive_directory_iterator it(root, failure), end;
  for (; !failure && it != end; it.increment(failure)) {
    const fs::path relative = it->path().lexically_relative(root);
    // Checked on the native form: converting a name outside ASCII could fail.
    if (!IsAscii(relative.native())) {
      error = "'" + DisplayPath(relative) + "' in " + DisplayPath(root) +
              " cannot be carried by the updater: it is not plain ASCII (the updater's paths are "
              "narrow code-page strings)";
      return false;
    }
    const std::string name = relative.generic_string();
    // Folders are told by the entry's own type, files by the type after following links. A link to
    // a file is therefore listed with its target's size, while a link to a folder falls through to
    // the refusal below.
    const fs::file_status link = it->symlink_status(failure);
    if (failure) break;
    const fs::file_status status = it->status(failure);
    if (failure) break;
    if (fs::is_directory(link)) {
      listing.folders.push_back(name);
    } else if (fs::is_regular_file(status)) {
      const uintmax_t size = it->file_size(failure);
      if (failure) break;
      listing.files.push_back({name, size});
    } else {
      // A link to a folder would not be entered; a device or pipe has no content to ship.
      error = "'" + name + "' in " + DisplayPath(root) + " is neither a plain file nor a folder";
      return false;
    }
  }
  // A failed open, step or status query ends up here; a failed increment also ends the walk, so
  // only this code tells a broken scan from a finished one.
  if (failure) {
    error = "could not read " + DisplayPath(root) + ": " + failure.message();
    return false;
  }
  return true;
}
