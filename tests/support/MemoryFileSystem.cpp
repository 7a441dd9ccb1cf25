#include "tests/support/MemoryFileSystem.h"

#include <cstring>

namespace {

std::string ParentOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

FileError Error(bool notFound, const char* text) {
  FileError error;
  error.notFound = notFound;
  error.text = text;
  return error;
}

class MemoryInputFile : public InputFile {
 public:
  explicit MemoryInputFile(std::string content) : content_(std::move(content)) {}
  bool Read(void* buffer, uint32_t size, uint32_t& got, FileError&) override {
    const size_t left = content_.size() - position_;
    got = static_cast<uint32_t>(left < size ? left : size);
    memcpy(buffer, content_.data() + position_, got);
    position_ += got;
    return true;
  }

 private:
  std::string content_;
  size_t position_ = 0;
};

}  // namespace

class MemoryOutputFile : public OutputFile {
 public:
  MemoryOutputFile(MemoryFileSystem& files, std::string path)
      : files_(files), path_(std::move(path)) {}
  bool Write(const void* data, uint32_t size, FileError& error) override {
    return files_.WriteTo(path_, data, size, error);
  }

 private:
  MemoryFileSystem& files_;
  std::string path_;
};

std::string MemoryFileSystem::Content(const std::string& path) const {
  const auto file = files_.find(path);
  return file == files_.end() ? "<missing>" : file->second;
}

std::vector<std::string> MemoryFileSystem::Paths() const {
  std::vector<std::string> paths;
  for (const auto& file : files_) paths.push_back(file.first);
  return paths;
}

void MemoryFileSystem::Release(const std::string& path) {
  held.erase(path);
  if (deleteWhenReleased_.erase(path) != 0) files_.erase(path);
}

bool MemoryFileSystem::Record(const char* operation, const std::string& path, bool ok,
                              const std::string* to, const std::string& detail) {
  std::string text = std::string(operation) + " " + path;
  if (to != nullptr) text += " -> " + *to;
  if (!detail.empty()) text += " " + detail;
  operations.push_back(ok ? text : text + " failed");
  changes.push_back({operation, path, to != nullptr ? *to : std::string(), ok});
  return ok;
}

bool MemoryFileSystem::FolderExists(const std::string& path) const {
  if (path.empty() || folders_.count(path) != 0) return true;
  const std::string prefix = path + "\\";
  for (const auto& file : files_)
    if (file.first.compare(0, prefix.size(), prefix) == 0) return true;
  for (const std::string& folder : folders_)
    if (folder.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

bool MemoryFileSystem::WriteTo(const std::string& path, const void* data, uint32_t size,
                               FileError& error) {
  if (beforeChange) beforeChange("write " + path);
  const uint32_t fits = freeBytes < size ? static_cast<uint32_t>(freeBytes) : size;
  files_[path].append(static_cast<const char*>(data), fits);
  ++writes_[path];
  freeBytes -= fits;
  if (fits < size) {
    error = Error(false, kDiskFullText);
    return Record("write", path, false, nullptr, std::to_string(size));
  }
  return Record("write", path, true, nullptr, std::to_string(size));
}

std::unique_ptr<InputFile> MemoryFileSystem::OpenForReading(const std::string& path,
                                                            FileError& error) {
  const auto file = files_.find(path);
  if (file == files_.end()) {
    error = Error(true, kNotFoundText);
    return nullptr;
  }
  if (unreadable.count(path) != 0) {
    error = Error(false, kAccessDeniedText);
    return nullptr;
  }
  if (inUse.count(path) != 0) {
    error = Error(false, kSharingText);
    error.inUse = true;
    return nullptr;
  }
  ++opensForReading[path];
  return std::make_unique<MemoryInputFile>(file->second);
}

std::unique_ptr<InputFile> MemoryFileSystem::OpenAndHold(const std::string& path,
                                                         FileError& error) {
  std::unique_ptr<InputFile> file = OpenForReading(path, error);
  if (!file) return nullptr;
  // Counted while it lives, so that a test sees how long the update held it.
  class Held : public InputFile {
   public:
    Held(std::unique_ptr<InputFile> file, int& count) : file_(std::move(file)), count_(count) {
      ++count_;
    }
    ~Held() override { --count_; }
    bool Read(void* buffer, uint32_t size, uint32_t& got, FileError& error) override {
      return file_->Read(buffer, size, got, error);
    }

   private:
    std::unique_ptr<InputFile> file_;
    int& count_;
  };
  return std::make_unique<Held>(std::move(file), heldByUpdate[path]);
}

std::unique_ptr<FolderHold> MemoryFileSystem::HoldFolder(const std::string& path,
                                                         FileError& error) {
  if (!path.empty() && path != "." && !FolderExists(path)) {
    error = Error(true, kNotFoundText);
    return nullptr;
  }
  class Held : public FolderHold {
   public:
    explicit Held(int& count) : count_(count) { ++count_; }
    ~Held() override { --count_; }

   private:
    int& count_;
  };
  return std::make_unique<Held>(foldersHeldByUpdate[path]);
}

std::unique_ptr<OutputFile> MemoryFileSystem::Create(const std::string& path, FileError& error) {
  if (beforeChange) beforeChange("create " + path);
  const std::string folder = ParentOf(path);
  if (!FolderExists(folder)) {
    error = Error(true, kNotFoundText);
    return Record("create", path, false), nullptr;
  }
  if (readOnlyFolders.count(folder) != 0 || held.count(path) != 0 || folders_.count(path) != 0) {
    error = Error(false, kAccessDeniedText);
    return Record("create", path, false), nullptr;
  }
  files_[path].clear();
  ++writes_[path];
  Record("create", path, true);
  return std::make_unique<MemoryOutputFile>(*this, path);
}

PathKind MemoryFileSystem::Kind(const std::string& path, FileError&) {
  if (files_.count(path) != 0) return PathKind::File;
  return !path.empty() && FolderExists(path) ? PathKind::Folder : PathKind::Missing;
}

bool MemoryFileSystem::Stamp(const std::string& path, FileStamp& stamp) {
  const auto file = files_.find(path);
  if (file == files_.end()) return false;
  stamp.size = file->second.size();
  stamp.lastWrite = writes_[path];
  return true;
}

bool MemoryFileSystem::CreateFolder(const std::string& path) {
  if (beforeChange) beforeChange("mkdir " + path);
  const std::string parent = ParentOf(path);
  const bool ok = files_.count(path) == 0 && FolderExists(parent) &&
                  readOnlyFolders.count(parent) == 0;
  if (ok) folders_.insert(path);
  return Record("mkdir", path, ok);
}

bool MemoryFileSystem::FreeSpace(const std::string& folder, uint64_t& bytes) {
  if (!FolderExists(folder)) return false;
  bytes = freeBytes;
  return true;
}

bool MemoryFileSystem::FlushToDisk(const std::string& path) {
  if (beforeChange) beforeChange("flush " + path);
  return Record("flush", path, files_.count(path) != 0 && flushRefused.count(path) == 0);
}

bool MemoryFileSystem::DeleteAtOnce(const std::string& path) {
  if (beforeChange) beforeChange("delete " + path);
  if (files_.count(path) == 0 || held.count(path) != 0) return Record("delete", path, false);
  files_.erase(path);
  return Record("delete", path, true);
}

bool MemoryFileSystem::Delete(const std::string& path) {
  if (beforeChange) beforeChange("delete " + path);
  if (files_.count(path) == 0) return Record("delete", path, false);
  if (held.count(path) != 0) {
    deleteWhenReleased_.insert(path);
  } else {
    files_.erase(path);
  }
  return Record("delete", path, true);
}

bool MemoryFileSystem::Move(const std::string& from, const std::string& to) {
  if (beforeChange) beforeChange("move " + from + " -> " + to);
  if (files_.count(from) == 0 || held.count(from) != 0 || Kind(to) != PathKind::Missing ||
      !FolderExists(ParentOf(to))) {
    return Record("move", from, false, &to);
  }
  files_[to] = files_[from];
  files_.erase(from);
  ++writes_[to];
  return Record("move", from, true, &to);
}

bool MemoryFileSystem::MoveReplacing(const std::string& from, const std::string& to) {
  if (beforeChange) beforeChange("move-over " + from + " -> " + to);
  if (files_.count(from) == 0 || held.count(from) != 0 || held.count(to) != 0 ||
      Kind(to) == PathKind::Folder || !FolderExists(ParentOf(to))) {
    return Record("move-over", from, false, &to);
  }
  files_[to] = files_[from];
  files_.erase(from);
  ++writes_[to];
  return Record("move-over", from, true, &to);
}

bool MemoryFileSystem::Confine(const std::vector<std::string>& folders,
                               std::vector<std::string>& real, FileError&) {
  real = folders;
  return true;
}

bool MemoryFileSystem::LeadsOutside(const std::string&, std::string&, std::string&) {
  return false;
}
