#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CheckedOutput.h"
#include "core/FileSystem.h"
#include "core/Sha256.h"

// The standard CRC-32 (as zlib computes it) of a whole file; 0 for a file that
// cannot be opened, the same as for an empty one.
uint32_t FileCrc32(FileSystem& files, const std::string& path);

// The SHA-256 of a whole file; false when it cannot be opened or read.
bool FileSha256(FileSystem& files, const std::string& path, Sha256Digest& digest);

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(FileSystem& files, const std::string& path, std::vector<char>& bytes);

// Why a copy failed, in the words a box shows.
struct CopyFailure {
  enum Side { Source, Destination, Memory } side = Source;
  FileError error;
};

// Writes all of `source` into a new file at `destination`; `written` says
// what the file took (see CheckedOutput), so that it need not be read back,
// its SHA-256 too where `hashed`.
bool CopyFileContent(FileSystem& files, const std::string& source, const std::string& destination,
                     bool hashed, WrittenContent& written, CopyFailure& failure);
// The same from a source already open, read from where it stands.
bool CopyFileContent(FileSystem& files, InputFile& in, const std::string& destination, bool hashed,
                     WrittenContent& written, CopyFailure& failure);
// Writes the content that the zstd frames of `in` decode to (each frame's
// window at most the engine's, so memory stays a few MiB at any size) into
// a new file at `destination`, what the file took into `written`, its
// SHA-256 always (decoded, hashed and written at once, see FileContent.cpp).
// A source that is no such frames, damaged or cut short fails on the
// Source side.
bool CopyDecodedContent(FileSystem& files, InputFile& in, const std::string& destination,
                        WrittenContent& written, CopyFailure& failure);
