#include "core/ChecksumCache.h"

#include "core/FileContent.h"

uint32_t ChecksumCache::Of(const std::string& path) {
  FileStamp before;
  if (!files_.Stamp(path, before)) {
    entries_.erase(path);
    return FileCrc32(files_, path);
  }
  const auto known = entries_.find(path);
  if (known != entries_.end() && known->second.stamp == before) return known->second.crc;
  const uint32_t crc = FileCrc32(files_, path);
  // Kept only if nothing wrote to the file while it was read.
  FileStamp after;
  if (files_.Stamp(path, after) && after == before) {
    entries_[path] = {before, crc};
  } else {
    entries_.erase(path);
  }
  return crc;
}
