#pragma once

#include <map>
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
// Only the files the run will use are read: the check asks for each one as
// it decides to use it (a patch file for the version a target is at, not the
// others').
class ShippedFiles {
 public:
  ShippedFiles(FileSystem& files, ChecksumCache& checksums) : files_(files), checksums_(checksums) {}
  ShippedFiles(const ShippedFiles&) = delete;
  ShippedFiles& operator=(const ShippedFiles&) = delete;

  // True when the file may be read: it has no hash to be checked against, or
  // it has been found to be the shipped one and is held. Otherwise says why
  // in `problems` (once per file). `what` begins the sentence ("The patch
  // file"). The checksum taken on the same read goes to the cache, so that
  // the check does not read a held file again for its crc.
  bool Use(const char* what, const char* path, const char* hashText,
           std::vector<std::string>& problems);

  // Lets go of every file and folder.
  void Release();
  size_t HeldCount() const { return held_.size(); }

 private:
  bool HoldFolders(const std::string& path, std::vector<std::string>& problems);

  FileSystem& files_;
  ChecksumCache& checksums_;
  // Each file asked for, and whether it may be used.
  std::map<std::string, bool> decided_;
  // Open until the run ends, with every folder on their paths.
  std::vector<std::unique_ptr<InputFile>> held_;
  std::vector<std::unique_ptr<FolderHold>> folders_;
  std::set<std::string> heldFolders_;
};

// A signed script must give the SHA-256 of every file it ships (all of them,
// whether this run uses them or not: one left out could be swapped) and of
// every patch result; what it lacks, or gives as no hash, is a problem.
std::vector<std::string> MissingSignedHashes(const TiXmlDocument& script);
