/*
 * Checksums and counts the bytes a file accepts, and compares the closed file's length with that
 * count.
 */
#include "core/CheckedOutput.h"

#include "core/Crc32.h"

bool CheckedOutput::Write(const void* data, uint32_t size, FileError& error) {
  // A refused write returns before the checksums and count change, so they cover accepted bytes
  // only.
  if (!file_.Write(data, size, error)) return false;
  crc_ = Crc32(crc_, data, size);
  if (hashed_) hash_.Update(data, size);
  size_ += size;
  return true;
}

WrittenContent CheckedOutput::Written() {
  WrittenContent written;
  written.crc = crc_;
  written.size = size_;
  written.hashed = hashed_;
  if (hashed_) written.sha256 = hash_.Finish();
  return written;
}

bool WrittenAsCounted(FileSystem& files, const std::string& path, const WrittenContent& written) {
  FileStamp stamp;
  return files.Stamp(path, stamp) && stamp.size == written.size;
}
