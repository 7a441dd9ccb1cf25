#include "core/CheckedOutput.h"

#include "core/Crc32.h"

bool CheckedOutput::Write(const void* data, uint32_t size, FileError& error) {
  if (!file_.Write(data, size, error)) return false;
  crc_ = Crc32(crc_, data, size);
  size_ += size;
  return true;
}

bool WrittenAsCounted(FileSystem& files, const std::string& path, const WrittenContent& written) {
  FileStamp stamp;
  return files.Stamp(path, stamp) && stamp.size == written.size;
}
