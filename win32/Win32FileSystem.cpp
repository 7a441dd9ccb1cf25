#include "win32/Win32FileSystem.h"

#include <windows.h>

#include <vector>

#include "platform/Utf8.h"
#include "platform/SystemPath.h"
#include "platform/HeldFolder_win32.h"
#include "platform/OpenFilePath_win32.h"
#include "win32/Handles.h"

namespace {

FileError ErrorOf(DWORD code) {
  FileError error;
  error.notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  error.inUse = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  error.unsupported = code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
  error.text = code == ERROR_NO_UNICODE_TRANSLATION ? "The name is not valid UTF-8.\r\n"
                                                   : SystemMessage(code);
  return error;
}

// The system's words for the last failure, taken before anything else can
// change it.
FileError LastError() { return ErrorOf(GetLastError()); }

FileError OutsideError(const std::string& path, const std::string& where) {
  FileError error;
  error.outside = true;
  error.text = "'" + path + "' leads to '" + where + "', outside the game's folders";
  return error;
}

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(HANDLE file) : file_(file) {}
  bool Read(void* buffer, uint32_t size, uint32_t& got, FileError& error) override {
    DWORD read = 0;
    if (!ReadFile(file_.Get(), buffer, size, &read, nullptr)) {
      error = LastError();
      got = 0;
      return false;
    }
    got = read;
    return true;
  }

 private:
  UniqueHandle file_;
};

class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE file) : file_(file) {}
  bool Flush(FileError& error) override {
    if (FlushFileBuffers(file_.Get())) return true;
    error = LastError();
    return false;
  }
  // In pieces of 64 KiB: under Wine 2.4 GB went out in 0.7 to 0.9 s so,
  // against 0.9 to 2.2 s in writes of 1 MiB, where each write's source no
  // longer stays in the processor's cache while the system copies it.
  bool Write(const void* data, uint32_t size, FileError& error) override {
    constexpr uint32_t kPiece = 64 * 1024;
    const char* from = static_cast<const char*>(data);
    for (uint32_t done = 0; done < size;) {
      const DWORD step = size - done < kPiece ? size - done : kPiece;
      DWORD written = 0;
      SetLastError(ERROR_SUCCESS);
      // A full disk may also show as a short write without an error.
      if (!WriteFile(file_.Get(), from + done, step, &written, nullptr) || written != step) {
        error = written != step && GetLastError() == ERROR_SUCCESS ? ErrorOf(ERROR_DISK_FULL)
                                                                   : LastError();
        return false;
      }
      done += step;
    }
    return true;
  }

 private:
  UniqueHandle file_;
};

class Win32FolderHold : public FolderHold {
 public:
  explicit Win32FolderHold(HANDLE folder) : folder_(folder) {}

 private:
  UniqueHandle folder_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::wstring wide;
  if (!ToSystemPath(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Where the open file or folder really is, every link on its way followed.
bool RealLocation(HANDLE handle, std::wstring& real) { return FinalPathOf(handle, real); }

// Names compared as the file system compares them.
bool SameName(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return aLength == bLength &&
         CompareStringOrdinal(a, int(aLength), b, int(bLength), TRUE) == CSTR_EQUAL;
}

std::string ParentOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

std::string LeafOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

bool Win32FileSystem::RootOf(const std::string& path, size_t& root, size_t& length) const {
  length = 0;
  root = SIZE_MAX;
  for (size_t index = 0; index < roots_.size(); ++index) {
    for (const std::string* folder : {&roots_[index].given, &roots_[index].real}) {
      if (path.size() > folder->size() && folder->size() > length &&
          path.compare(0, folder->size(), *folder) == 0 &&
          (path[folder->size()] == '\\' || path[folder->size()] == '/')) {
        root = index;
        length = folder->size();
      }
    }
  }
  return root != SIZE_MAX;
}

bool Win32FileSystem::Inside(const std::wstring& real, size_t root) const {
  if (root == SIZE_MAX) return true;
  const std::wstring& location = roots_[root].location;
  if (real.size() < location.size() ||
      !SameName(real.c_str(), location.size(), location.c_str(), location.size()))
    return false;
  return real.size() == location.size() || real[location.size()] == L'\\';
}

// The confined folder, held where it really is: nobody may rename or delete
// it meanwhile (on Windows; under Wine a held folder can still be renamed).
// A folder that did not exist at the confinement is held once it does.
HANDLE Win32FileSystem::HeldRoot(size_t root, FileError& error) {
  Root& folder = roots_[root];
  if (folder.held == nullptr) {
    auto handle = std::make_unique<UniqueHandle>(CreateFileW(
        folder.location.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    std::wstring real;
    if (!handle->Valid() || !RealLocation(handle->Get(), real)) {
      error = LastError();
      return nullptr;
    }
    if (!Inside(real, root)) {
      error = OutsideError(folder.real, FromSystemPath(real));
      return nullptr;
    }
    folder.held = std::move(handle);
  }
  return folder.held->Get();
}

bool Win32FileSystem::Reach(const std::string& path, Place& place, FileError& error) {
  std::u16string wide;
  if (!confined_) {
    // Before the confinement there is nothing to keep apart: the folder is
    // opened by its path for this change alone.
    if (!Utf8ToUtf16(LeafOf(path), wide)) {
      error = ErrorOf(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    place.leaf.assign(wide.begin(), wide.end());
    place.owned = std::make_unique<UniqueHandle>(
        Open(ParentOf(path), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
             FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!place.owned->Valid() || !RealLocation(place.owned->Get(), place.folderReal)) {
      error = LastError();
      return false;
    }
    place.folder = place.owned->Get();
    return true;
  }
  size_t length = 0;
  if (!RootOf(path, place.root, length)) {
    error.outside = true;
    error.text = "'" + path + "' is not inside the game's folders";
    return false;
  }
  // The names below the root, '.' and '..' taken as the system takes them
  // in a whole path (a target's "sub\..\readme.txt" stays in its folder).
  std::vector<std::string> names;
  for (size_t at = length + 1; at <= path.size();) {
    size_t end = path.find_first_of("\\/", at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    if (name == "..") {
      if (names.empty()) {
        error.outside = true;
        error.text = "'" + path + "' is not inside the game's folders";
        return false;
      }
      names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  if (names.empty()) {
    error.outside = true;
    error.text = "'" + path + "' is one of the game's folders itself";
    return false;
  }
  if (!Utf8ToUtf16(names.back(), wide)) {
    error = ErrorOf(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  place.leaf.assign(wide.begin(), wide.end());
  place.folder = HeldRoot(place.root, error);
  if (place.folder == nullptr) return false;
  place.folderReal = roots_[place.root].location;
  std::string step = path.substr(0, length);
  for (size_t index = 0; index + 1 < names.size(); ++index) {
    step += "\\" + names[index];
    auto found = held_.find(step);
    if (found == held_.end()) {
      if (!Utf8ToUtf16(names[index], wide)) {
        error = ErrorOf(ERROR_NO_UNICODE_TRANSLATION);
        return false;
      }
      const std::wstring name(wide.begin(), wide.end());
      // Held without delete sharing: the folder cannot be renamed or
      // removed, nor swapped for a link, while the run holds it (on Windows).
      constexpr ACCESS_MASK kAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
      constexpr ULONG kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
      auto handle = std::make_unique<UniqueHandle>(
          heldfolder::Open(place.folder, name, kAccess, kShare, heldfolder::Expect::Folder));
      if (!handle->Valid()) {
        error = LastError();
        return false;
      }
      FILE_ATTRIBUTE_TAG_INFO tag = {};
      if (GetFileInformationByHandleEx(handle->Get(), FileAttributeTagInfo, &tag, sizeof tag) &&
          (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link (a moved folder, say) is followed only to be asked where
        // it leads.
        handle->Reset(heldfolder::OpenFollowing(place.folder, name, kAccess, kShare));
        if (!handle->Valid()) {
          error = LastError();
          return false;
        }
      }
      // Asked every time: under Wine a Unix link to a folder opens as the
      // folder it leads to and shows no reparse point.
      std::wstring real;
      if (!RealLocation(handle->Get(), real)) {
        error = LastError();
        return false;
      }
      if (!Inside(real, place.root)) {
        error = OutsideError(step, FromSystemPath(real));
        return false;
      }
      found = held_.emplace(step, HeldStep{std::move(handle), real}).first;
    }
    place.folder = found->second.handle->Get();
    place.folderReal = found->second.real;
  }
  return true;
}

// An open file is what its name says when it really is that name in its
// (real) folder; otherwise the name is a link, or the file is reached
// through one.
bool Win32FileSystem::IsItself(HANDLE file, const Place& place, std::wstring& real) const {
  if (!RealLocation(file, real)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  const std::wstring expected = place.folderReal + L"\\" + place.leaf;
  return SameName(real.c_str(), real.size(), expected.c_str(), expected.size());
}

// Whatever stands at the name goes as a name, never as what it may lead to.
// A link is replaced by a fresh empty file of ours first (under Wine,
// deleting a linked file deletes its target), which then goes. Under Wine a
// link to a folder opens as that folder, with no reparse point to show on
// the handle: it stays, as a folder would.
bool Win32FileSystem::RemoveName(const Place& place, DWORD share, FileError& error) {
  UniqueHandle file(heldfolder::Open(place.folder, place.leaf, DELETE | FILE_READ_ATTRIBUTES,
                                     share, heldfolder::Expect::Either));
  if (!file.Valid()) {
    error = LastError();
    return false;
  }
  std::wstring real;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    error = LastError();
    return false;
  }
  // Only files are the updater's to remove; a folder of the name stays.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = ErrorOf(ERROR_ACCESS_DENIED);
    return false;
  }
  const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse || IsItself(file.Get(), place, real)) {
    // Opened as the name itself: a plain file, or (on Windows) the link.
    if (!heldfolder::Delete(file.Get())) {
      error = LastError();
      return false;
    }
    return true;
  }
  file.Reset();
  return ReplaceName(place, error);
}

// The name given to a fresh empty file of ours by a rename, which acts on the
// name alone (a link, or one that leads nowhere, on Windows and under Wine
// alike), and that file then deleted through its own handle.
bool Win32FileSystem::ReplaceName(const Place& place, FileError& error) {
  UniqueHandle fresh(heldfolder::MakeFile(place.folder, place.leaf + L".tarn-unlink",
                                          GENERIC_WRITE | DELETE, 0));
  if (!fresh.Valid()) {
    error = LastError();
    return false;
  }
  if (!heldfolder::Rename(fresh.Get(), place.folder, place.leaf, true)) {
    error = LastError();
    heldfolder::Delete(fresh.Get());
    return false;
  }
  if (heldfolder::Delete(fresh.Get())) return true;
  error = LastError();
  return false;
}

std::unique_ptr<InputFile> Win32FileSystem::OpenForReading(const std::string& path,
                                                           FileError& error) {
  const HANDLE file = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32InputFile>(file);
}

std::unique_ptr<InputFile> Win32FileSystem::OpenAndHold(const std::string& path,
                                                        FileError& error) {
  const HANDLE file =
      Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32InputFile>(file);
}

std::unique_ptr<FolderHold> Win32FileSystem::HoldFolder(const std::string& path,
                                                        FileError& error) {
  // Renaming or deleting the folder needs delete access, which this handle
  // does not share.
  const HANDLE folder = Open(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (folder == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32FolderHold>(folder);
}

// Always a new file (the updater's own working names are the only ones it
// creates): where the name is taken, by a leftover, a link or a second name
// of another file, that name is removed and the file made new, so that
// nothing is ever written through it. Where the new file really is is
// checked once it is open.
std::unique_ptr<OutputFile> Win32FileSystem::Create(const std::string& path, FileError& error) {
  Place place;
  if (!Reach(path, place, error)) return nullptr;
  // Made new at once where nothing stands at the name, as is nearly always
  // so: a lookup first would cost every file one more call. Made relative
  // to the held folder and as a name of its own, a link that leads nowhere
  // at the name never makes its target.
  constexpr ACCESS_MASK kAccess = GENERIC_WRITE | DELETE;
  HANDLE file = heldfolder::MakeFile(place.folder, place.leaf, kAccess, FILE_SHARE_READ);
  if (file == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // A name whose open finds nothing is a link that leads nowhere (under
    // Wine it cannot even be opened): it goes as a name.
    if (!RemoveName(place, kShareAll, error) && !(error.notFound && ReplaceName(place, error)))
      return nullptr;
    file = heldfolder::MakeFile(place.folder, place.leaf, kAccess, FILE_SHARE_READ);
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  // The folder cannot have moved while held on Windows; under Wine it can.
  std::wstring real;
  if (!RealLocation(file, real) || !Inside(real, place.root)) {
    heldfolder::Delete(file);
    CloseHandle(file);
    error = OutsideError(path, FromSystemPath(real));
    return nullptr;
  }
  return std::make_unique<Win32OutputFile>(file);
}

PathKind Win32FileSystem::Kind(const std::string& path, FileError& error) {
  std::wstring wide;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (ToSystemPath(path, wide)) attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastError();
    return error.notFound ? PathKind::Missing : PathKind::Unknown;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

bool Win32FileSystem::Stamp(const std::string& path, FileStamp& stamp) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!ToSystemPath(path, wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  stamp.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.lastWrite = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// Made or found, it must be a folder that really lies inside: reached as
// the next change below it will reach it.
bool Win32FileSystem::CreateFolder(const std::string& path) {
  Place place;
  FileError error;
  if (!Reach(path, place, error)) return false;
  if (!heldfolder::MakeFolder(place.folder, place.leaf) && GetLastError() != ERROR_ALREADY_EXISTS &&
      GetLastError() != ERROR_FILE_EXISTS)
    return false;
  Place below;
  return Reach(path + "\\-", below, error) && Kind(path) == PathKind::Folder;
}

bool Win32FileSystem::FreeSpace(const std::string& folder, uint64_t& bytes,
                                 uint64_t& clusterBytes) {
  std::wstring wide;
  ULARGE_INTEGER available;
  // The extended form needs the separator to name a folder's root.
  if (!ToSystemPath(folder, wide)) return false;
  if (wide.back() != L'\\') wide += L'\\';
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  // The allocation unit is asked of the volume's root (the older call takes
  // no other folder); a volume that does not say is taken to have NTFS's
  // usual 4 KiB.
  clusterBytes = 4096;
  std::vector<wchar_t> root(wide.size() + 1);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetVolumePathNameW(wide.c_str(), root.data(), DWORD(root.size())) &&
      GetDiskFreeSpaceW(root.data(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                        &clusters) &&
      sectorsPerCluster != 0 && bytesPerSector != 0)
    clusterBytes = uint64_t(sectorsPerCluster) * bytesPerSector;
  return true;
}

bool Win32FileSystem::VolumeFormat(const std::string& folder, std::string& name) {
  std::wstring wide;
  if (!ToSystemPath(folder, wide)) return false;
  // Only looked at: no right to read or change the folder is asked for.
  UniqueHandle handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return false;
  wchar_t format[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(handle.Get(), nullptr, 0, nullptr, nullptr, nullptr, format,
                                     MAX_PATH + 1))
    return false;
  name = Utf8FromWide(format);
  return true;
}

bool Win32FileSystem::FlushToDisk(const std::string& path, FileError& error) {
  Place place;
  if (!Reach(path, place, error)) return false;
  // Shared widely: a virus scanner looking at the fresh file must not fail the update.
  UniqueHandle file(heldfolder::Open(place.folder, place.leaf, GENERIC_WRITE, kShareAll,
                                     heldfolder::Expect::File));
  std::wstring real;
  if (!file.Valid() || !RealLocation(file.Get(), real)) {
    error = LastError();
    return false;
  }
  if (!Inside(real, place.root)) {
    error = OutsideError(path, FromSystemPath(real));
    return false;
  }
  if (FlushFileBuffers(file.Get())) return true;
  error = LastError();
  return false;
}

// DeleteFile "succeeds" on a file another program holds with delete sharing,
// and the file then lingers until that program lets go, blocking a rename
// onto its name and vanishing later. Opened with no sharing at all, the file
// is ours alone, so it is gone the moment its handle closes; any holder
// makes the open fail.
bool Win32FileSystem::DeleteAtOnce(const std::string& path, FileError& error) {
  Place place;
  if (!Reach(path, place, error) || !RemoveName(place, 0, error)) return false;
  return Kind(path) == PathKind::Missing;
}

bool Win32FileSystem::Delete(const std::string& path, FileError& error) {
  Place place;
  return Reach(path, place, error) && RemoveName(place, kShareAll, error);
}

// A rename moves the name alone, never what a link leads to: only the two
// folders, and the file that moves, must lie inside, the destination's in
// the same confined folder as the source's.
bool Win32FileSystem::Rename(const std::string& from, const std::string& to, bool replacing,
                             FileError& error) {
  Place source, destination;
  if (!Reach(from, source, error) || !Reach(to, destination, error)) return false;
  if (destination.root != source.root) {
    error = OutsideError(to, to);
    error.text = "'" + to + "' is not in the same one of the game's folders as '" + from + "'";
    return false;
  }
  UniqueHandle moving(heldfolder::Open(source.folder, source.leaf, DELETE | FILE_READ_ATTRIBUTES,
                                       kShareAll, heldfolder::Expect::Either));
  if (!moving.Valid()) {
    error = LastError();
    return false;
  }
  std::wstring real;
  const bool itself = IsItself(moving.Get(), source, real);
  if (real.empty()) {
    error = LastError();
    return false;
  }
  if (!Inside(real, source.root)) {
    error = OutsideError(from, FromSystemPath(real));
    return false;
  }
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  const bool link = GetFileInformationByHandleEx(moving.Get(), FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  // Opened as the name itself (on Windows a link too, which then moves as
  // a link); what opened as something else is a link whose rename would
  // move what it leads to (under Wine), and stays.
  if (!itself && !link) {
    error = ErrorOf(ERROR_ACCESS_DENIED);
    return false;
  }
  if (heldfolder::Rename(moving.Get(), destination.folder, destination.leaf, replacing)) return true;
  error = LastError();
  return false;
}

bool Win32FileSystem::Move(const std::string& from, const std::string& to, FileError& error) {
  return Rename(from, to, false, error);
}

bool Win32FileSystem::MoveReplacing(const std::string& from, const std::string& to,
                                    FileError& error) {
  return Rename(from, to, true, error);
}

// The file is opened for deletion with every kind of sharing first: a holder
// that does not allow deletion would keep the file from being replaced
// afterwards, and its second name could then not be taken back either.
bool Win32FileSystem::KeepAs(const std::string& path, const std::string& second,
                             FileError& error) {
  Place place, secondPlace;
  if (!Reach(path, place, error) || !Reach(second, secondPlace, error)) return false;
  if (secondPlace.root != place.root) {
    error = OutsideError(second, second);
    error.text = "'" + second + "' is not in the same one of the game's folders as '" + path + "'";
    return false;
  }
  UniqueHandle file(heldfolder::Open(place.folder, place.leaf, DELETE | FILE_READ_ATTRIBUTES,
                                     kShareAll, heldfolder::Expect::File));
  if (!file.Valid()) {
    error = LastError();
    return false;
  }
  std::wstring real;
  if (!IsItself(file.Get(), place, real)) {
    error = OutsideError(path, FromSystemPath(real));
    return false;
  }
  // Windows refuses to rename over a read-only file (Wine would not): such a
  // file is not to be replaced, and failing here keeps both the same.
  FILE_BASIC_INFO basic = {};
  if (GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    error = ErrorOf(ERROR_ACCESS_DENIED);
    return false;
  }
  if (heldfolder::Link(file.Get(), secondPlace.folder, secondPlace.leaf)) return true;
  error = LastError();
  return false;
}

void Win32FileSystem::LetGo(const std::string& path) {
  for (auto held = held_.lower_bound(path); held != held_.end();) {
    const std::string& step = held->first;
    if (step.compare(0, path.size(), path) != 0) break;
    if (step.size() == path.size() || step[path.size()] == '\\' || step[path.size()] == '/')
      held = held_.erase(held);
    else
      ++held;
  }
}

// Only an empty folder that is itself, never a link to one, goes.
bool Win32FileSystem::DeleteFolder(const std::string& path, FileError& error) {
  // Held by the run, it could not go.
  LetGo(path);
  Place place;
  if (!Reach(path, place, error)) return false;
  UniqueHandle folder(heldfolder::Open(place.folder, place.leaf, DELETE | FILE_READ_ATTRIBUTES,
                                       kShareAll, heldfolder::Expect::Folder));
  if (!folder.Valid()) {
    error = LastError();
    return false;
  }
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  std::wstring real;
  if (!GetFileInformationByHandleEx(folder.Get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsItself(folder.Get(), place, real)) {
    error = ErrorOf(ERROR_ACCESS_DENIED);
    return false;
  }
  if (heldfolder::Delete(folder.Get())) return true;
  error = LastError();
  return false;
}

bool Win32FileSystem::Confine(const std::vector<std::string>& folders,
                              std::vector<std::string>& real, FileError& error) {
  real.clear();
  // Until the folders are known, no change is allowed anywhere.
  confined_ = true;
  roots_.clear();
  held_.clear();
  foldersInside_.clear();
  std::vector<Root> roots;
  for (const std::string& folder : folders) {
    // A folder that does not exist yet is confined to where it would be made:
    // the real location of its nearest folder that exists, and the rest.
    std::string existing = folder, rest;
    UniqueHandle handle;
    for (;;) {
      handle.Reset(Open(existing, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS));
      if (handle.Valid()) break;
      error = LastError();
      if (!error.notFound || existing.find_first_of("\\/") == std::string::npos) return false;
      rest = "\\" + LeafOf(existing) + rest;
      existing = ParentOf(existing);
    }
    std::wstring location;
    if (!RealLocation(handle.Get(), location)) {
      error = LastError();
      return false;
    }
    if (!location.empty() && location.back() == L'\\') location.pop_back();
    std::u16string names;
    if (!Utf8ToUtf16(rest, names)) {
      error = ErrorOf(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    location.append(names.begin(), names.end());
    Root root;
    root.given = folder;
    root.real = FromSystemPath(location);
    root.location = location;
    real.push_back(root.real);
    roots.push_back(std::move(root));
  }
  // The caller goes on with the real locations: paths below them are
  // looked at from there, and each folder is held from its first change.
  roots_ = std::move(roots);
  return true;
}

bool Win32FileSystem::LeadsOutside(const std::string& path, std::string& link,
                                   std::string& where) {
  // The steps below the confined folder the path lies in, from the top down
  // while they exist; the folders above it lie outside by nature.
  size_t root = SIZE_MAX, from = 0;
  if (!RootOf(path, root, from)) return false;
  for (size_t at = path.find_first_of("\\/", from + 1);; at = path.find_first_of("\\/", at + 1)) {
    const std::string step = at == std::string::npos ? path : path.substr(0, at);
    // Thousands of targets share a few folders: each is looked at once. This
    // only tells the check what to refuse; every change decides again.
    const bool folder = at != std::string::npos;
    if (folder && foldersInside_.count(step) != 0) continue;
    UniqueHandle handle(Open(step, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.Valid()) return false;
    std::wstring real;
    if (RealLocation(handle.Get(), real) && !Inside(real, root)) {
      link = step;
      where = FromSystemPath(real);
      return true;
    }
    if (folder) foldersInside_.insert(step);
    if (at == std::string::npos) return false;
  }
}

// Reached from its held folder and opened as itself, so that a link of any
// kind is seen as one. Where the system opens a link as what it leads to all
// the same (Wine, for a Unix symbolic link), the handle's real location is
// not the name's.
bool Win32FileSystem::SoleName(const std::string& path, FileError& error) {
  Place place;
  if (!Reach(path, place, error)) return false;
  UniqueHandle file(heldfolder::Open(place.folder, place.leaf, FILE_READ_ATTRIBUTES, kShareAll,
                                     heldfolder::Expect::Either));
  BY_HANDLE_FILE_INFORMATION information;
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &information)) {
    error = LastError();
    return false;
  }
  std::wstring real;
  return (information.dwFileAttributes &
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         information.nNumberOfLinks == 1 && IsItself(file.Get(), place, real) &&
         Inside(real, place.root);
}
