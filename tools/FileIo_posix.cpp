// The tools' files and folders on Linux, where a path is the bytes it is.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/FileIo.h"

namespace {

struct DirCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

// Returning false lets a caller write `return call() == 0 || Failed(reason)`. It reads errno, so
// nothing that can change errno may run between the failed call and this one.
bool Failed(std::string& reason) {
  reason = SystemReason();
  return false;
}

PathKind KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return PathKind::Folder;
  if (S_ISREG(status.st_mode)) return PathKind::File;
  return PathKind::Other;
}

// ENOTDIR comes when a part in the middle of the path is a file, as in "a/file/b": nothing can
// stand there either, so it counts as missing.
bool IsMissing(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

namespace {

// Owns the descriptor it is given and closes it at the end. Reads carry their own offset and leave
// no position behind, so threads can share one object.
class FileSource : public patchwriter::ByteSource {
 public:
  FileSource(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}
  ~FileSource() override { close(descriptor_); }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* to, size_t length) override {
    unsigned char* bytes = static_cast<unsigned char*>(to);
    // A read may return fewer bytes than asked. For 10 bytes at offset 100, a first read of 4
    // leaves 6 to fetch at offset 104. A length of zero succeeds without a read; after a failure
    // the buffer may be partly filled.
    while (length > 0) {
      const ssize_t got = pread(descriptor_, bytes, length, off_t(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // an error, or the file shorter than it was
      bytes += got;
      offset += uint64_t(got);
      length -= size_t(got);
    }
    return true;
  }

 private:
  int descriptor_;
  uint64_t size_;
};

}  // namespace

std::unique_ptr<patchwriter::ByteSource> OpenByteSource(const std::string& path,
                                                        std::string& reason) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  // The size is asked of the open descriptor, not of the path, so it belongs to the very file that
  // will be read.
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    // The reason is taken before close(), which may set errno itself.
    reason = SystemReason();
    if (descriptor >= 0) close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<patchwriter::ByteSource>(new FileSource(descriptor, uint64_t(status.st_size)));
}

File OpenFile(const std::string& path, const char* mode) { return File(fopen(path.c_str(), mode)); }

std::string SystemReason() { return strerror(errno); }

bool LookAt(const std::string& path, PathKind& kind, std::string& reason, bool followLinks) {
  struct stat status;
  // lstat describes a link itself, stat what it leads to. With links followed, one that leads
  // nowhere gives ENOENT and so counts as Missing.
  if ((followLinks ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) {
    if (!IsMissing(errno)) return Failed(reason);
    kind = PathKind::Missing;
    return true;
  }
  kind = KindOf(status);
  return true;
}

bool FileSize(const std::string& path, uint64_t& size, std::string& reason) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return Failed(reason);
  size = uint64_t(status.st_size);
  return true;
}

// Entries are added to what `entries` already holds. On failure those found so far stay in it.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
  const std::unique_ptr<DIR, DirCloser> listing(opendir(folder.c_str()));
  if (!listing) return Failed(reason);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call because the calls further down may leave it set, as stat does for a
    // link leading nowhere.
    errno = 0;
    const dirent* found = readdir(listing.get());
    if (found == nullptr) break;
    if (strcmp(found->d_name, ".") == 0 || strcmp(found->d_name, "..") == 0) continue;
    FolderEntry entry;
    entry.name = found->d_name;
    const std::string path = JoinPath(folder, entry.name);
    struct stat status;
    // An entry that cannot be examined fails the whole listing rather than being left out of it.
    if (lstat(path.c_str(), &status) != 0) return Failed(reason);
    if (S_ISLNK(status.st_mode)) {
      // A link to a file counts as that file; one to a folder, or leading
      // nowhere, is no plain entry.
      struct stat target;
      entry.kind = stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) ? PathKind::File
                                                                               : PathKind::Other;
      status = target;
    } else {
      entry.kind = KindOf(status);
    }
    if (entry.kind == PathKind::File) {
      entry.size = uint64_t(status.st_size);
      // Seconds and nanoseconds become one number that can be compared: 2 s and 5 ns give
      // 2000000005.
      entry.writeTime = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    }
    entries.push_back(entry);
  }
  return errno == 0 || Failed(reason);
}

bool MakeFolder(const std::string& path, bool& existed, std::string& reason) {
  existed = false;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // errno is read before Failed builds the message. EEXIST says only that something has the name,
  // which may be a file, so MakeFolders looks again.
  existed = errno == EEXIST;
  return Failed(reason);
}

// Works upwards until it meets a folder, then makes the missing ones on the way back. For "a/b/c"
// with only "a" there, it makes "a/b" and then "a/b/c". The climb ends at a bare name, whose
// parent is empty, or at the root, which is its own parent.
bool MakeFolders(const std::string& path, std::string& reason) {
  PathKind kind = PathKind::Missing;
  if (!LookAt(path, kind, reason)) return false;
  if (kind == PathKind::Folder) return true;
  const std::string parent = ParentPath(path);
  if (kind == PathKind::Missing && !parent.empty() && parent != path &&
      !MakeFolders(parent, reason))
    return false;
  bool existed = false;
  if (MakeFolder(path, existed, reason)) return true;
  // Made meanwhile by another job packing a file of the same folder.
  return existed && LookAt(path, kind, reason) && kind == PathKind::Folder;
}

bool RemoveFile(const std::string& path, std::string& reason) {
  return unlink(path.c_str()) == 0 || Failed(reason);
}

bool RemoveEmptyFolder(const std::string& path, std::string& reason) {
  return rmdir(path.c_str()) == 0 || Failed(reason);
}

void RemoveTree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    std::vector<std::string> names;
    // The names are gathered and the listing closed before going deeper, so a deep tree holds one
    // folder open at a time and no folder changes while it is being read.
    if (const std::unique_ptr<DIR, DirCloser> listing{opendir(path.c_str())}) {
      while (const dirent* found = readdir(listing.get()))
        if (strcmp(found->d_name, ".") != 0 && strcmp(found->d_name, "..") != 0)
          names.push_back(found->d_name);
    }
    for (const std::string& name : names) RemoveTree(JoinPath(path, name));
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

bool MovePath(const std::string& from, const std::string& to, std::string& reason) {
  // rename() would replace a file, or an empty folder, standing at `to`.
  struct stat status;
  // lstat also finds a link that leads nowhere, which rename() would replace like a file.
  if (lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return Failed(reason);
  }
  return rename(from.c_str(), to.c_str()) == 0 || Failed(reason);
}

bool ResolvePath(const std::string& path, std::string& resolved, std::string& reason) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return Failed(reason);
  resolved = buffer;
  return true;
}

// Works on the text alone: the path need not exist and links are not looked at. In "/home/a",
// "../x/./y" becomes "/home/x/y", and an empty path gives the current folder.
bool AbsolutePath(const std::string& path, std::string& absolute, std::string& reason) {
  std::string full = path;
  if (path.empty() || path[0] != '/') {
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) return Failed(reason);
    full = JoinPath(current, path);
  }
  std::vector<std::string> kept;
  for (const std::string& part : PathParts(full)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to drop and is ignored, so "/../x" is "/x".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  absolute.clear();
  for (const std::string& part : kept) absolute += "/" + part;
  if (absolute.empty()) absolute = "/";
  return true;
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

std::string ParentPath(const std::string& path) {
  // Trailing separators are passed over first, then the last part, then the separators before it:
  // "a//b/" gives "a". A root stays "/" because one character is kept.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  size_t keep = slash;
  while (keep > 1 && path[keep - 1] == '/') --keep;
  return path.substr(0, keep);
}

std::string PathName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// Repeated, leading and trailing separators make no empty parts: "/a//b/" gives "a" and "b". The
// root leaves no trace, so AbsolutePath puts it back.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}
