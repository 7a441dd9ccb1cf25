#pragma once

#include <cstdint>
#include <string>

// Told how far the new file has come while a patch is applied, so that a
// window can show a long patch moving. Called on the applying thread.
class PatchProgress {
 public:
  virtual ~PatchProgress() = default;
  // Bytes of the new file written so far: called after each write of the
  // output buffer (every 1 MiB, and once for the rest), never going back.
  virtual void Written(uint64_t bytes) = 0;
};

// Rebuilds newPath from oldPath and the patch at patchPath (BSDIFF40 or
// TARNZ1, told apart by the magic).
// True once the new file has been written completely. On failure false,
// and *diagnostic (when not null) holds the diagnostic text exactly as
// tarn-patch prints it, line ends included; nothing is printed.
// Paths are UTF-8. The new file is written as it is rebuilt into a partial
// file of its own beside it (newPath + "." + process + "." + count +
// ".partial", created new), which takes the new path's place (replacing any
// file there) only once all of it is written; on failure it is removed, and
// the new path is not touched.
// newPath may be oldPath. Memory stays a few MiB whatever the files' sizes.
bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnostic);

// The same, telling `progress` (when not null) as the new file is written.
bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnostic, PatchProgress* progress);

// Takes the new file's bytes, in order, as the engine rebuilds it: the
// caller decides where and how the file is made.
class PatchSink {
 public:
  virtual ~PatchSink() = default;
  // All `size` bytes, or false with the system's text for why in `error`
  // (as tarn-patch shows it, line end included).
  virtual bool Write(const void* data, uint32_t size, std::string& error) = 0;
};

// Rebuilds the new file from oldPath and the patch into `sink`; true once
// every byte has been handed to it. The diagnostic is ApplyPatchFiles', a
// write the sink refused named `newName`. Nothing is written before the
// patch and the old file have opened; after a failure the sink may hold a
// part of the file, which the caller removes.
bool ApplyPatchToSink(const char* oldPath, const char* patchPath, PatchSink& sink,
                      const char* newName, std::string* diagnostic, PatchProgress* progress);
