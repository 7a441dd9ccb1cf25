#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/FileIo.h"
#include "tools/pack/KeyFile.h"
#include "tools/pack/PackOutput.h"
#include "tools/pack/Progress.h"
#include "tools/pack/ScriptWriter.h"

// What --sign adds to a pack run: the hashes of the shipped files in the
// script, the script's signature beside it, and the package's updater
// stamped with the public key.
class PackSigning {
 public:
  // Reads the key and stamps a copy of the updater in memory, so that every
  // refusal comes before anything is written.
  bool Prepare(const std::string& keyFile, const std::string& updater,
               std::string& error);
  // sha256 (and fullSha256) on every action that names a shipped file: a
  // patch's own bytes as the package holds them, since the engine has
  // rebuilt the new file from exactly those; a whole file's from NEW_DIR, as
  // its crc is, so that a copy gone wrong is caught at the player's. Every
  // patch action also gets newSha256, its new version's, from NEW_DIR.
  // Progress as packing shows it (none under --json, which counts files alone).
  bool HashShippedFiles(std::vector<PackAction>& actions, const std::string& newDir,
                        PackOutput& output, const ProgressSettings& progress,
                        std::string& error) const;
  // The stamped TarnUpdater.exe at `updater`, and at `signature` the
  // signature of exactly `script`.
  bool Write(const std::string& script, const std::string& updater,
             const std::string& signature, std::string& error) const;
  // The summary's lines about the signature, for `out`.
  void Report(FILE* out) const;

 private:
  SigningKey key_;
  FileBytes updater_;
};

// SHA-256 of a file read a block at a time.
bool FileSha256(const std::string& path, std::string& hex, std::string& error);
