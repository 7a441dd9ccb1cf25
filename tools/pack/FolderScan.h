#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScannedFile {
  std::string relative;  // '/' between the parts
  uint64_t size = 0;
  int64_t writeTime = 0;  // FolderEntry's, to order two versions of a file
};

// Everything under one game folder. Names are UTF-8 as the system gave them
// (on Linux, bytes that need not be UTF-8: the plan judges them).
struct FolderListing {
  std::string root;
  std::vector<ScannedFile> files;
  std::vector<std::string> folders;  // '/' between the parts
  // What the updater could never carry, each a complete message: an entry
  // that is neither a plain file nor a folder (a link to a folder, a device),
  // and on Windows a name that is not valid UTF-16, which no path reaches
  // (not entered if a folder).
  std::vector<std::string> unusable;
};

// Lists `root` recursively. False with `error` set only when a folder cannot
// be read.
bool ScanFolder(const std::string& root, FolderListing& listing, std::string& error);
