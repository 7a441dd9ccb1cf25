#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ScannedFile {
  std::string relative;  // '/' between the parts
  uint64_t size = 0;
};

// Everything under one game folder, every name plain ASCII (anything else is
// refused here, before a name is ever converted).
struct FolderListing {
  std::filesystem::path root;
  std::vector<ScannedFile> files;
  std::vector<std::string> folders;  // '/' between the parts
};

// Lists `root` recursively. False with `error` set when a part cannot be read,
// is neither a plain file nor a folder, or has a name outside ASCII.
bool ScanFolder(const std::filesystem::path& root, FolderListing& listing, std::string& error);
