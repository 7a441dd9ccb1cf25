#include "win32/Win32FileSystem.h"

#include <windows.h>

#include <vector>

#include "platform/Utf8.h"
#include "platform/SystemPath.h"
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
  bool Write(const void* data, uint32_t size, FileError& error) override {
    DWORD written = 0;
    // A full disk may also show as a short write without an error.
    if (!WriteFile(file_.Get(), data, size, &written, nullptr) || written != size) {
      error = written != size && GetLastError() == ERROR_SUCCESS ? ErrorOf(ERROR_DISK_FULL)
                                                                 : LastError();
      return false;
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

// Removes what the handle (opened with delete access) names.
bool DeleteThrough(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

bool Win32FileSystem::Inside(const std::wstring& real) const {
  if (!confined_) return true;
  for (const std::wstring& root : roots_) {
    if (real.size() < root.size() || !SameName(real.c_str(), root.size(), root.c_str(), root.size()))
      continue;
    if (real.size() == root.size() || real[root.size()] == L'\\') return true;
  }
  return false;
}

// The folder that `path` lies in, held open (nobody may rename or delete it
// meanwhile, and on Windows no folder above it either) once it is known to
// lie inside the confinement. A handle with no more than attribute access
// takes no part in sharing, so it would hold nothing: it lists the folder.
bool Win32FileSystem::HoldParent(const std::string& path, UniqueHandle& folder,
                                 std::wstring& real, FileError& error) {
  const std::string parent = ParentOf(path);
  folder.Reset(Open(parent, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!folder.Valid()) {
    error = LastError();
    return false;
  }
  if (!RealLocation(folder.Get(), real)) {
    error = LastError();
    return false;
  }
  if (!Inside(real)) {
    error = OutsideError(parent, FromSystemPath(real));
    return false;
  }
  return true;
}

// An open file is what its name says when it really is that name in its
// (real) folder; otherwise the name is a link, or the file is reached
// through one.
bool Win32FileSystem::IsItself(HANDLE file, const std::wstring& parentReal,
                               const std::string& path, std::wstring& real) {
  if (!RealLocation(file, real)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  std::u16string leaf;
  if (!Utf8ToUtf16(LeafOf(path), leaf)) return false;
  const std::wstring expected = parentReal + L"\\" + std::wstring(leaf.begin(), leaf.end());
  return SameName(real.c_str(), real.size(), expected.c_str(), expected.size());
}

// Whatever stands at `path` goes as a name, never as what it may lead to.
// A link is replaced by a fresh empty file of ours first (under Wine,
// deleting a linked file deletes its target), which then goes. Under Wine a
// link to a folder opens as that folder, with no reparse point to show on
// the handle: it stays, as a folder would.
bool Win32FileSystem::RemoveName(const std::string& path, const std::wstring& parentReal,
                                 DWORD share, FileError& error) {
  UniqueHandle file(Open(path, DELETE | FILE_READ_ATTRIBUTES, share, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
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
  if (reparse || IsItself(file.Get(), parentReal, path, real)) {
    // Opened as the name itself: a plain file, or (on Windows) the link.
    if (!DeleteThrough(file.Get())) {
      error = LastError();
      return false;
    }
    return true;
  }
  file.Reset();
  return ReplaceName(path, parentReal, share, error);
}

// The name given to a fresh empty file of ours by a rename, which acts on the
// name alone (a link, or one that leads nowhere, on Windows and under Wine
// alike), and that file then deleted.
bool Win32FileSystem::ReplaceName(const std::string& path, const std::wstring& parentReal,
                                  DWORD share, FileError& error) {
  const std::string stand = path + ".tarn-unlink";
  UniqueHandle fresh(Open(stand, GENERIC_WRITE | DELETE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
  if (!fresh.Valid()) {
    error = LastError();
    return false;
  }
  fresh.Reset();
  std::wstring from, to;
  if (!ToSystemPath(stand, from) || !ToSystemPath(path, to) ||
      !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = LastError();
    DeleteFileW(from.c_str());
    return false;
  }
  std::wstring real;
  UniqueHandle replaced(Open(path, DELETE | FILE_READ_ATTRIBUTES, share, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT));
  if (!replaced.Valid() || !IsItself(replaced.Get(), parentReal, path, real) ||
      !DeleteThrough(replaced.Get())) {
    error = LastError();
    return false;
  }
  return true;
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
  UniqueHandle parent;
  std::wstring parentReal;
  if (!HoldParent(path, parent, parentReal, error)) return nullptr;
  // Made new at once where nothing stands at the name, as is nearly always
  // so: a lookup first would cost every file one more call.
  HANDLE file = Open(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    FileError lookup;
    const PathKind kind = Kind(path, lookup);
    // A name with no file behind it that still cannot be made anew is a link
    // that leads nowhere (under Wine it cannot even be opened): it goes as a name.
    if (kind != PathKind::Missing ? !RemoveName(path, parentReal, kShareAll, error)
                                  : !ReplaceName(path, parentReal, kShareAll, error))
      return nullptr;
    file = Open(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  // The folder cannot have moved while held on Windows; under Wine it can.
  std::wstring real;
  if (!RealLocation(file, real) || !Inside(real)) {
    DeleteThrough(file);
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

bool Win32FileSystem::CreateFolder(const std::string& path) {
  UniqueHandle parent;
  std::wstring parentReal;
  FileError error;
  std::wstring wide;
  if (!HoldParent(path, parent, parentReal, error) || !ToSystemPath(path, wide)) return false;
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  // Made or found, it must be a folder that really lies inside.
  UniqueHandle folder(Open(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS));
  std::wstring real;
  return folder.Valid() && RealLocation(folder.Get(), real) && Inside(real) &&
         Kind(path) == PathKind::Folder;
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

bool Win32FileSystem::FlushToDisk(const std::string& path, FileError& error) {
  // Shared widely: a virus scanner looking at the fresh file must not fail the update.
  UniqueHandle file(Open(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  std::wstring real;
  if (!file.Valid() || !RealLocation(file.Get(), real)) {
    error = LastError();
    return false;
  }
  if (!Inside(real)) {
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
  UniqueHandle parent;
  std::wstring parentReal;
  if (!HoldParent(path, parent, parentReal, error) || !RemoveName(path, parentReal, 0, error))
    return false;
  return Kind(path) == PathKind::Missing;
}

bool Win32FileSystem::Delete(const std::string& path, FileError& error) {
  UniqueHandle parent;
  std::wstring parentReal;
  return HoldParent(path, parent, parentReal, error) &&
         RemoveName(path, parentReal, kShareAll, error);
}

// A rename moves the name alone, never what a link leads to: only the two
// folders, and the file that moves, must lie inside.
bool Win32FileSystem::Rename(const std::string& from, const std::string& to, bool replacing,
                             FileError& error) {
  UniqueHandle fromParent, toParent;
  std::wstring fromReal, toReal;
  // A working name beside its target, as every rename of the updater's is:
  // one folder to hold.
  const bool oneFolder = ParentOf(from) == ParentOf(to);
  if (!HoldParent(from, fromParent, fromReal, error) ||
      (!oneFolder && !HoldParent(to, toParent, toReal, error)))
    return false;
  UniqueHandle moving(Open(from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS));
  std::wstring real;
  if (!moving.Valid()) {
    error = LastError();
    return false;
  }
  const bool itself = IsItself(moving.Get(), fromReal, from, real);
  if (real.empty()) {
    error = LastError();
    return false;
  }
  if (!Inside(real)) {
    error = OutsideError(from, FromSystemPath(real));
    return false;
  }
  std::wstring wideFrom, wideTo;
  if (!ToSystemPath(to, wideTo)) {
    error = LastError();
    return false;
  }
  // The name itself is open, as nearly always: moved through the handle, so
  // that what moves is what was looked at (and the system need not open it
  // again). A link goes by its name.
  if (itself) {
    if (RenameOpenFile(moving.Get(), wideTo, replacing)) return true;
    error = LastError();
    return false;
  }
  moving.Reset();
  if (ToSystemPath(from, wideFrom) &&
      MoveFileExW(wideFrom.c_str(), wideTo.c_str(), replacing ? MOVEFILE_REPLACE_EXISTING : 0))
    return true;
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
  UniqueHandle parent, secondParent;
  std::wstring parentReal, secondReal;
  if (!HoldParent(path, parent, parentReal, error) ||
      !HoldParent(second, secondParent, secondReal, error))
    return false;
  UniqueHandle file(Open(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.Valid()) {
    error = LastError();
    return false;
  }
  std::wstring real;
  if (!IsItself(file.Get(), parentReal, path, real)) {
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
  std::wstring wideSecond, widePath;
  if (ToSystemPath(second, wideSecond) && ToSystemPath(path, widePath) &&
      CreateHardLinkW(wideSecond.c_str(), widePath.c_str(), nullptr))
    return true;
  error = LastError();
  return false;
}

// Only an empty folder that is itself, never a link to one, goes.
bool Win32FileSystem::DeleteFolder(const std::string& path, FileError& error) {
  UniqueHandle parent;
  std::wstring parentReal;
  if (!HoldParent(path, parent, parentReal, error)) return false;
  UniqueHandle folder(Open(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!folder.Valid()) {
    error = LastError();
    return false;
  }
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  std::wstring real;
  if (!GetFileInformationByHandleEx(folder.Get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !IsItself(folder.Get(), parentReal, path, real)) {
    error = ErrorOf(ERROR_ACCESS_DENIED);
    return false;
  }
  if (DeleteThrough(folder.Get())) return true;
  error = LastError();
  return false;
}

bool Win32FileSystem::Confine(const std::vector<std::string>& folders,
                              std::vector<std::string>& real, FileError& error) {
  std::vector<std::wstring> roots;
  real.clear();
  // Until the folders are known, no change is allowed anywhere.
  confined_ = true;
  roots_.clear();
  given_.clear();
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
    roots.push_back(location);
    real.push_back(FromSystemPath(location));
  }
  roots_ = roots;
  given_ = folders;
  foldersInside_.clear();
  // The caller goes on with the real locations: paths below them are
  // looked at from there.
  given_.insert(given_.end(), real.begin(), real.end());
  return true;
}

bool Win32FileSystem::LeadsOutside(const std::string& path, std::string& link,
                                   std::string& where) {
  // The steps below the confined folder the path lies in, from the top down
  // while they exist; the folders above it lie outside by nature. The folder
  // is the longest one the path starts with, as given or where it really is.
  size_t from = std::string::npos;
  for (const std::string& folder : given_)
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        (path[folder.size()] == '\\' || path[folder.size()] == '/') &&
        (from == std::string::npos || folder.size() > from))
      from = folder.size();
  if (from == std::string::npos) return false;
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
    if (RealLocation(handle.Get(), real) && !Inside(real)) {
      link = step;
      where = FromSystemPath(real);
      return true;
    }
    if (folder) foldersInside_.insert(step);
    if (at == std::string::npos) return false;
  }
}

// Opened as itself, so that a link of any kind is seen as one. Where the
// system opens a link as what it leads to all the same (Wine, for a Unix
// symbolic link), the handle's real location is not the path's; nor is it
// for a path through a link on its way.
bool Win32FileSystem::SoleName(const std::string& path, FileError& error) {
  std::wstring wide;
  if (!ToSystemPath(path, wide)) {
    error.text = SystemMessage(GetLastError());
    return false;
  }
  UniqueHandle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  std::wstring real;
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &information) ||
      !FinalPathOf(file.Get(), real)) {
    const DWORD code = GetLastError();
    error.notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    error.text = SystemMessage(code);
    return false;
  }
  return (information.dwFileAttributes &
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         information.nNumberOfLinks == 1 && real.size() == wide.size() &&
         CompareStringOrdinal(real.c_str(), int(real.size()), wide.c_str(), int(wide.size()),
                              TRUE) == CSTR_EQUAL &&
         Inside(real);
}
