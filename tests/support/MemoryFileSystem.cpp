#include "tests/support/MemoryFileSystem.h"

#include <cstring>

namespace {

// "a\\b.txt" gives "a", while "b.txt" gives an empty parent, which FolderExists accepts as
// present.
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
    // With 4 bytes left, a read of 10 gets 4 and the next gets 0; a read at the end still returns
    // true.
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
  bool Flush(FileError& error) override {
    if (files_.beforeChange) files_.beforeChange("flush " + path_);
    const bool ok = files_.writtenFlushRefused.count(path_) == 0;
    if (!ok) error.text = MemoryFileSystem::kAccessDeniedText;
    return files_.Record("flush", path_, ok);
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
  if (deleteWhenReleased_.erase(path) != 0) {
    files_.erase(path);
    names_.erase(path);
  }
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
  // The separator at the end keeps the file "C:\\ab\\f" from making a folder "C:\\a" exist.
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
  std::string& content = files_[path];
  const auto units = [&](uint64_t bytes) { return (bytes + clusterBytes - 1) / clusterBytes; };
  const uint64_t had = units(content.size());
  // Room up to the end of the file's last unit, then whole free units.
  const uint64_t slack = had * clusterBytes - content.size();
  const uint64_t whole = freeBytes / clusterBytes * clusterBytes;
  const uint64_t room = whole > UINT64_MAX - slack ? UINT64_MAX : slack + whole;
  const uint32_t fits = room < size ? static_cast<uint32_t>(room) : size;
  content.append(static_cast<const char*>(data), fits);
  writes_[path] = ++clock_;
  freeBytes -= (units(content.size()) - had) * clusterBytes;
  if (fits < size) {
    error = Error(false, kDiskFullText);
    return Record("write", path, false, nullptr, std::to_string(size));
  }
  return Record("write", path, true, nullptr, std::to_string(size));
}

std::unique_ptr<InputFile> MemoryFileSystem::OpenForReading(const std::string& given,
                                                            FileError& error) {
  const std::string path = Resolve(given);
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
  // The count starts at 0 when the path is new. A map does not move its values when others are
  // added, so the reference in Held stays valid as long as the entry is not erased.
  return std::make_unique<Held>(std::move(file), heldByUpdate[path]);
}

std::unique_ptr<FolderHold> MemoryFileSystem::HoldFolder(const std::string& path,
                                                         FileError& error) {
  // Both "" and "." pass without a known folder, but each is counted under its own key.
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

std::unique_ptr<OutputFile> MemoryFileSystem::Create(const std::string& given,
                                                     FileError& error) {
  if (beforeChange) beforeChange("create " + given);
  if (RefusedOutside("create", given)) {
    error.outside = true;
    error.text = "'" + given + "' leads outside the game's folders";
    return nullptr;
  }
  // A leftover link of the name goes as a name.
  if (IsLink(given)) {
    links.erase(Entry(given));
    Record("unlink", given, true);
  }
  const std::string path = Entry(given);
  const std::string folder = ParentOf(path);
  if (!FolderExists(folder)) {
    error = Error(true, kNotFoundText);
    return Record("create", given, false), nullptr;
  }
  if (readOnlyFolders.count(folder) != 0 || held.count(path) != 0 || folders_.count(path) != 0) {
    error = Error(false, kAccessDeniedText);
    return Record("create", given, false), nullptr;
  }
  files_[path].clear();
  writes_[path] = ++clock_;
  names_.erase(path);
  Record("create", given, true);
  return std::make_unique<MemoryOutputFile>(*this, path);
}

PathKind MemoryFileSystem::Kind(const std::string& given, FileError& error) {
  if (unknowable.count(given) != 0) {
    error = Error(false, kAccessDeniedText);
    return PathKind::Unknown;
  }
  const std::string path = Resolve(given);
  if (files_.count(path) != 0) return PathKind::File;
  return !path.empty() && FolderExists(path) ? PathKind::Folder : PathKind::Missing;
}

bool MemoryFileSystem::Stamp(const std::string& given, FileStamp& stamp) {
  const std::string path = Resolve(given);
  const auto file = files_.find(path);
  if (file == files_.end()) return false;
  stamp.size = file->second.size();
  stamp.lastWrite = writes_[path];
  return true;
}

bool MemoryFileSystem::CreateFolder(const std::string& given) {
  if (beforeChange) beforeChange("mkdir " + given);
  if (RefusedOutside("mkdir", given)) return false;
  const std::string path = Resolve(given);
  const std::string parent = ParentOf(path);
  const bool ok = files_.count(path) == 0 && FolderExists(parent) &&
                  readOnlyFolders.count(parent) == 0 && Inside(path);
  if (ok) folders_.insert(path);
  return Record("mkdir", given, ok);
}

bool MemoryFileSystem::FreeSpace(const std::string& folder, uint64_t& bytes,
                                 uint64_t& clusters) {
  if (!FolderExists(Resolve(folder))) return false;
  bytes = freeBytes;
  clusters = clusterBytes;
  return true;
}

bool MemoryFileSystem::VolumeFormat(const std::string& folder, std::string& name) {
  if (!FolderExists(Resolve(folder))) return false;
  name = volumeFormat;
  return true;
}

bool MemoryFileSystem::FlushToDisk(const std::string& given, FileError& error) {
  if (beforeChange) beforeChange("flush " + given);
  const std::string path = Resolve(given);
  if (!Inside(path)) {
    Record("flush", given, false);
    return OutsideFailure(given, error);
  }
  if (files_.count(path) == 0) error = Error(true, kNotFoundText);
  if (flushRefused.count(path) != 0) error = Error(false, kSharingText);
  return Record("flush", given, files_.count(path) != 0 && flushRefused.count(path) == 0);
}

bool MemoryFileSystem::DeleteAtOnce(const std::string& given, FileError& error) {
  if (beforeChange) beforeChange("delete " + given);
  if (RefusedOutside("delete", given)) return OutsideFailure(given, error);
  if (IsLink(given)) {
    links.erase(Entry(given));
    return Record("delete", given, true);
  }
  const std::string path = Entry(given);
  if (files_.count(path) == 0 || held.count(path) != 0) {
    error = files_.count(path) == 0 ? Error(true, kNotFoundText) : Error(false, kSharingText);
    error.inUse = held.count(path) != 0;
    return Record("delete", given, false);
  }
  files_.erase(path);
  names_.erase(path);
  return Record("delete", given, true);
}

bool MemoryFileSystem::Delete(const std::string& given, FileError& error) {
  if (beforeChange) beforeChange("delete " + given);
  if (RefusedOutside("delete", given)) return OutsideFailure(given, error);
  if (IsLink(given)) {
    links.erase(Entry(given));
    return Record("delete", given, true);
  }
  const std::string path = Entry(given);
  if (files_.count(path) == 0) {
    error = Error(true, kNotFoundText);
    return Record("delete", given, false);
  }
  if (held.count(path) != 0) {
    deleteWhenReleased_.insert(path);
  } else {
    files_.erase(path);
    names_.erase(path);
  }
  return Record("delete", given, true);
}

bool MemoryFileSystem::Move(const std::string& givenFrom, const std::string& givenTo,
                            FileError& error) {
  if (beforeChange) beforeChange("move " + givenFrom + " -> " + givenTo);
  const std::string from = Entry(givenFrom), to = Entry(givenTo);
  if (!Inside(ParentOf(from)) || !Inside(ParentOf(to)) || !Inside(Resolve(givenFrom))) {
    Record("move", givenFrom, false, &givenTo);
    return OutsideFailure(givenFrom, error);
  }
  error = Error(false, kAccessDeniedText);
  if (!Inside(ParentOf(from)) || !Inside(ParentOf(to)) || !Inside(Resolve(givenFrom)) ||
      files_.count(from) == 0 || held.count(from) != 0 || Kind(givenTo) != PathKind::Missing ||
      IsLink(givenTo) || !FolderExists(ParentOf(to))) {
    return Record("move", givenFrom, false, &givenTo);
  }
  // A rename keeps the file's time of last write, as the system does.
  files_[to] = files_[from];
  files_.erase(from);
  writes_[to] = writes_[from];
  CarryName(from, to);
  return Record("move", givenFrom, true, &givenTo);
}

bool MemoryFileSystem::MoveReplacing(const std::string& givenFrom, const std::string& givenTo,
                                     FileError& error) {
  if (beforeChange) beforeChange("move-over " + givenFrom + " -> " + givenTo);
  const std::string from = Entry(givenFrom), to = Entry(givenTo);
  if (!Inside(ParentOf(from)) || !Inside(ParentOf(to)) || !Inside(Resolve(givenFrom))) {
    Record("move-over", givenFrom, false, &givenTo);
    return OutsideFailure(givenFrom, error);
  }
  error = Error(false, kAccessDeniedText);
  if (!Inside(ParentOf(from)) || !Inside(ParentOf(to)) || !Inside(Resolve(givenFrom)) ||
      files_.count(from) == 0 || held.count(from) != 0 || held.count(to) != 0 ||
      Kind(givenTo) == PathKind::Folder || !FolderExists(ParentOf(to))) {
    return Record("move-over", givenFrom, false, &givenTo);
  }
  // Over a link, the link's name is what is replaced.
  links.erase(to);
  // A rename keeps the file's time of last write, as the system does.
  files_[to] = files_[from];
  files_.erase(from);
  writes_[to] = writes_[from];
  CarryName(from, to);
  return Record("move-over", givenFrom, true, &givenTo);
}

// A second name holds the same content; here it is a copy that no later
// change of the first name reaches, which is all a replacement needs.
bool MemoryFileSystem::KeepAs(const std::string& givenPath, const std::string& givenSecond,
                              FileError& error) {
  if (beforeChange) beforeChange("link " + givenPath + " -> " + givenSecond);
  const std::string from = Entry(givenPath), to = Entry(givenSecond);
  if (!Inside(ParentOf(from)) || !Inside(ParentOf(to)) || !Inside(Resolve(givenPath))) {
    Record("link", givenPath, false, &givenSecond);
    return OutsideFailure(givenPath, error);
  }
  error = Error(false, kAccessDeniedText);
  if (!secondNames) {
    error.unsupported = true;
    return Record("link", givenPath, false, &givenSecond);
  }
  if (files_.count(from) == 0 || held.count(from) != 0 || Kind(givenSecond) != PathKind::Missing ||
      IsLink(givenSecond) || !FolderExists(ParentOf(to))) {
    if (files_.count(from) == 0) error = Error(true, kNotFoundText);
    error.inUse = held.count(from) != 0;
    return Record("link", givenPath, false, &givenSecond);
  }
  files_[to] = files_[from];
  writes_[to] = writes_[from];
  if (names_.count(from) == 0) names_[from] = ++lastNode_;
  names_[to] = names_[from];
  return Record("link", givenPath, true, &givenSecond);
}

bool MemoryFileSystem::DeleteFolder(const std::string& given, FileError& error) {
  if (beforeChange) beforeChange("rmdir " + given);
  if (RefusedOutside("rmdir", given)) return OutsideFailure(given, error);
  const std::string path = Entry(given);
  const std::string prefix = path + "\\";
  bool empty = true;
  for (const auto& file : files_)
    if (file.first.compare(0, prefix.size(), prefix) == 0) empty = false;
  for (const std::string& folder : folders_)
    if (folder.compare(0, prefix.size(), prefix) == 0) empty = false;
  if (files_.count(path) != 0 || !FolderExists(path) || !empty) {
    error = FolderExists(path) ? Error(false, kAccessDeniedText) : Error(true, kNotFoundText);
    return Record("rmdir", given, false);
  }
  folders_.erase(path);
  return Record("rmdir", given, true);
}

void MemoryFileSystem::CarryName(const std::string& from, const std::string& to) {
  const auto node = names_.find(from);
  if (node == names_.end()) {
    names_.erase(to);
    return;
  }
  names_[to] = node->second;
  names_.erase(node);
}

bool MemoryFileSystem::SoleName(const std::string& given, FileError& error) {
  if (IsLink(given)) return false;
  const std::string path = Entry(given);
  if (files_.count(path) == 0) {
    error = Error(!FolderExists(path), kNotFoundText);
    return false;
  }
  const auto node = names_.find(path);
  if (node == names_.end()) return true;
  for (const auto& other : names_)
    if (other.first != path && other.second == node->second) return false;
  return true;
}

bool MemoryFileSystem::Confine(const std::vector<std::string>& folders,
                               std::vector<std::string>& real, FileError&) {
  real.clear();
  for (const std::string& folder : folders) real.push_back(Resolve(folder));
  given_ = folders;
  roots_ = real;
  confined_ = true;
  return true;
}

bool MemoryFileSystem::LeadsOutside(const std::string& path, std::string& link,
                                    std::string& where) {
  // The longest confined folder the path starts with, as given or where it
  // really is (the updater goes on from there).
  size_t from = std::string::npos;
  for (const std::vector<std::string>* folders : {&given_, &roots_})
    for (const std::string& folder : *folders)
      if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '\\' && (from == std::string::npos || folder.size() > from))
        from = folder.size();
  if (from == std::string::npos) return false;
  for (size_t at = path.find('\\', from + 1);; at = path.find('\\', at + 1)) {
    const std::string step = at == std::string::npos ? path : path.substr(0, at);
    const std::string real = Resolve(step);
    if (!IsLink(step) && files_.count(real) == 0 && !FolderExists(real)) return false;
    if (!Inside(real)) {
      link = step;
      where = real;
      return true;
    }
    if (at == std::string::npos) return false;
  }
}

std::string MemoryFileSystem::Resolve(const std::string& path) const {
  std::string resolved = path;
  // A loop of links is cut short, as the system does.
  for (int hop = 0; hop < 32 && !links.empty(); ++hop) {
    bool followed = false;
    for (size_t end = resolved.find('\\');; end = resolved.find('\\', end + 1)) {
      const std::string step = end == std::string::npos ? resolved : resolved.substr(0, end);
      const auto link = links.find(step);
      if (link != links.end()) {
        resolved = link->second + (end == std::string::npos ? "" : resolved.substr(end));
        followed = true;
        break;
      }
      if (end == std::string::npos) break;
    }
    if (!followed) break;
  }
  return resolved;
}

std::string MemoryFileSystem::Entry(const std::string& path) const {
  const size_t separator = path.find_last_of('\\');
  if (separator == std::string::npos) return path;
  return Resolve(path.substr(0, separator)) + path.substr(separator);
}

bool MemoryFileSystem::Inside(const std::string& real) const {
  if (!confined_) return true;
  for (const std::string& root : roots_)
    if (real.compare(0, root.size(), root) == 0 &&
        (real.size() == root.size() || real[root.size()] == '\\'))
      return true;
  return false;
}

bool MemoryFileSystem::OutsideFailure(const std::string& path, FileError& error) {
  error = Error(false, "");
  error.outside = true;
  error.text = "'" + path + "' leads to '" + Resolve(path) + "', outside the game's folders";
  return false;
}

bool MemoryFileSystem::RefusedOutside(const char* operation, const std::string& path) {
  if (Inside(ParentOf(Entry(path)))) return false;
  Record(operation, path, false);
  return true;
}
