#include "core/ResultHash.h"

#include "core/FileContent.h"
#include "core/Sha256.h"

bool HasPromisedSha256(FileSystem& files, const std::string& path, const char* newSha256) {
  if (newSha256 == nullptr) return true;
  Sha256Digest expected, found;
  // A hash that is no hash (the signed script's check refuses it) promises nothing.
  return ParseSha256Hex(newSha256, expected) && FileSha256(files, path, found) &&
         found == expected;
}

bool WrittenAsPromised(const WrittenContent& written, const char* newSha256) {
  if (newSha256 == nullptr) return true;
  Sha256Digest expected;
  return written.hashed && ParseSha256Hex(newSha256, expected) && written.sha256 == expected;
}
