#pragma once

#include <string>

#include "core/CheckedOutput.h"
#include "core/FileSystem.h"

// In a signed run a new version is put in place only when it is the one the
// publisher signed: a CRC-32 tells damage, but a planted file can be made to
// have any CRC-32. True when the file's SHA-256 is `newSha256` (hex); a run
// that gives none (an unsigned one) is not checked this way and gets true.
bool HasPromisedSha256(FileSystem& files, const std::string& path, const char* newSha256);
// The same for a result this run has just written, by the hash of the bytes
// it took (see CheckedOutput): false where that was not taken.
bool WrittenAsPromised(const WrittenContent& written, const char* newSha256);
