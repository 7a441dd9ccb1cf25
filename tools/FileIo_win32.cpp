// The tools' files and folders on Windows: every path through WidePath and
// the wide calls.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/LongPath.h"
#include "platform/Utf8.h"
#include "platform/OpenFilePath_win32.h"
#include "platform/SystemPath.h"
#include "tools/FileIo.h"

namespace {

// A search handle must be closed with FindClose and other handles with CloseHandle, hence two
// closers and two handle types.
struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;
using FileHandle = std::unique_ptr<void, HandleCloser>;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether the full-path call has anything to do to `path` beyond making it
// absolute: a "." or ".." step, or a doubled separator (after a share's
// leading pair).
bool NeedsNormalising(const std::u16string& path) {
  const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  size_t start = 0;
  // Runs one place past the end so that the last step is examined too: in "C:\a\.." the ".." is
  // met only there.
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !separator(path[at])) continue;
    const std::u16string step = path.substr(start, at - start);
    if (step == u"." || step == u"..") return true;
    // `at > 1` lets the pair that starts "\\server" pass. The test against the size keeps a single
    // trailing separator, as in "C:\", from counting as doubled when the loop stands at the end.
    if (at > 1 && at < path.size() && separator(path[at - 1])) return true;
    start = at + 1;
  }
  return false;
}

// WidePath, or false with `reason` filled.
bool System(const std::string& path, std::wstring& wide, std::string& reason) {
  if (WidePath(path, wide)) return true;
  reason = SystemReason();
  return false;
}

bool Failed(std::string& reason) {
  reason = SystemReason();
  return false;
}

// A file or folder opened only to ask about it (its size, where it really is).
FileHandle OpenExisting(const std::wstring& path) {
  // Asking for attributes only, and sharing everything, lets this succeed on files others have in
  // use. The backup flag is what allows a folder to be opened. Links are followed, since no flag
  // asks for the link itself.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // CreateFileW reports failure with a value that is not null. Turning it into null lets callers
  // test the handle and keeps the closer from running on it.
  return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Where a folder's own entries are listed: its system path and "\*".
std::wstring Pattern(const std::wstring& folder) {
  // An extended-length path is not tidied by the system, so a root that already ends in a
  // separator must not get a second one.
  return folder + (folder.empty() || folder.back() != L'\\' ? L"\\*" : L"*");
}

bool IsDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Removes what it can and reports nothing. The names stay in the system's own form throughout, so
// entries whose names have no valid UTF-8 form are reached as well.
void RemoveTreeWide(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A link to a folder goes as a link: its target is not ours.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    // Lives only inside this block: the search is closed before the folder itself is removed
    // below, since an open handle on a folder can keep it from going.
    const FindHandle find(FindFirstFileExW(Pattern(path).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0));
    if (find.get() != INVALID_HANDLE_VALUE) {
      do {
        if (!IsDots(found.cFileName)) RemoveTreeWide(path + L"\\" + found.cFileName);
      } while (FindNextFileW(find.get(), &found));
    }
  }
  // Windows refuses to delete a file marked read-only, so the mark is taken off first.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  // A link to a folder carries the directory attribute as well and needs this call, which removes
  // the link and leaves its target.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(path.c_str());
  else
    DeleteFileW(path.c_str());
}

}  // namespace

bool WidePath(const std::string& path, std::wstring& wide) {
  // A complete path with nothing to normalise (every path the folder scan
  // builds) takes the extended form as it is: the full-path call would trim
  // a name ending in a dot or a space, and so reach another file.
  std::u16string units, extended;
  // The three tests run in order, each needing the one before. If one says no, as for a path that
  // needs tidying, ToSystemPath decides, failure included.
  if (Utf8ToUtf16(path, units) && !NeedsNormalising(units) && ExtendedLengthPath(units, extended)) {
    wide.assign(extended.begin(), extended.end());
    return true;
  }
  return ToSystemPath(path, wide);
}

namespace {

// Owns the handle and answers Size() with the length given when it was opened. ReadAt either fills
// the whole length or returns false.
class FileSource : public patchwriter::ByteSource {
 public:
  FileSource(FileHandle handle, uint64_t size) : handle_(std::move(handle)), size_(size) {}
  uint64_t Size() const override { return size_; }
  // Each read names its own offset, so that threads share the handle.
  bool ReadAt(uint64_t offset, void* to, size_t length) override {
    unsigned char* bytes = static_cast<unsigned char*>(to);
    while (length > 0) {
      OVERLAPPED at = {};
      // The 64-bit offset goes in as two halves: 5 GiB (0x140000000) becomes Offset 0x40000000 and
      // OffsetHigh 1.
      at.Offset = DWORD(offset);
      at.OffsetHigh = DWORD(offset >> 32);
      // ReadFile counts in 32 bits while a 64-bit size_t can hold more, so a piece is at most 1
      // GiB: 2.5 GiB takes at least three reads.
      const DWORD wanted = DWORD(std::min<size_t>(length, size_t(1) << 30));
      DWORD got = 0;
      // A read that brings nothing is the end of the file. Without this test, a file shorter than
      // expected would keep the loop going for ever.
      if (!ReadFile(handle_.get(), bytes, wanted, &got, &at) || got == 0) return false;
      bytes += got;
      offset += got;
      length -= got;
    }
    return true;
  }

 private:
  FileHandle handle_;
  uint64_t size_;
};

}  // namespace

std::unique_ptr<patchwriter::ByteSource> OpenByteSource(const std::string& path,
                                                        std::string& reason) {
  std::wstring wide;
  if (!System(path, wide, reason)) return nullptr;
  // Sharing for reading only: nobody can open the file for writing while it is held, and the call
  // fails if a writer already has it open. The handle is not opened for overlapped use, so each
  // ReadFile returns with its work done.
  const HANDLE opened = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    reason = SystemReason();
    return nullptr;
  }
  // Wrapped before the size is asked, so that the early return below closes it. The reason is
  // taken there before the closer runs.
  FileHandle handle(opened);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle.get(), &size)) {
    reason = SystemReason();
    return nullptr;
  }
  return std::unique_ptr<patchwriter::ByteSource>(new FileSource(std::move(handle), uint64_t(size.QuadPart)));
}

File OpenFile(const std::string& path, const char* mode) {
  std::wstring wide;
  if (!WidePath(path, wide)) {
    // Callers look at errno, but WidePath reports through the last error, so its failure is
    // translated here. _wfopen sets errno itself.
    errno = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENOENT;
    return nullptr;
  }
  const std::wstring wideMode(mode, mode + strlen(mode));
  return File(_wfopen(wide.c_str(), wideMode.c_str()));
}

std::string SystemReason() {
  std::string text = SystemMessage(GetLastError());
  // System messages usually end in a line break, which would split a tool's one-line message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(GetLastError()) : text;
}

bool LookAt(const std::string& path, PathKind& kind, std::string& reason, bool followLinks) {
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  // These are the attributes of what stands at the path itself. For a link they are the link's
  // own, so its target has to be asked for separately.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!IsMissing(GetLastError())) return Failed(reason);
    kind = PathKind::Missing;
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !followLinks) {
    kind = PathKind::Other;
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Where the link leads, as opening it finds.
    const FileHandle target = OpenExisting(wide);
    BY_HANDLE_FILE_INFORMATION information;
    if (!target) {
      // A link that leads nowhere is Missing when links are followed, as on Linux.
      if (!IsMissing(GetLastError())) return Failed(reason);
      kind = PathKind::Missing;
      return true;
    }
    if (!GetFileInformationByHandle(target.get(), &information)) return Failed(reason);
    kind =
        information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Folder : PathKind::File;
  } else {
    kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Folder : PathKind::File;
  }
  return true;
}

bool FileSize(const std::string& path, uint64_t& size, std::string& reason) {
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  // Opening follows a link, so the length is that of the file it leads to. ListFolder relies on
  // this for links to files.
  const FileHandle file = OpenExisting(wide);
  LARGE_INTEGER length;
  if (!file || !GetFileSizeEx(file.get(), &length)) return Failed(reason);
  size = uint64_t(length.QuadPart);
  return true;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
  std::wstring wide;
  if (!System(folder, wide, reason)) return false;
  WIN32_FIND_DATAW found;
  const FindHandle find(FindFirstFileExW(Pattern(wide).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0));
  // The search can fail with "file not found" in a folder that is there but holds nothing. If the
  // attributes confirm a folder, the result is success with no entries added; any other error is a
  // failure.
  if (find.get() == INVALID_HANDLE_VALUE) {
    // An empty drive's root has not even "." and "..".
    const DWORD attributes = GetLastError() == ERROR_FILE_NOT_FOUND
                                 ? GetFileAttributesW(wide.c_str())
                                 : INVALID_FILE_ATTRIBUTES;
    return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) ||
           Failed(reason);
  }
  do {
    // In a do-while loop, `continue` goes to the condition, so the next entry is still fetched.
    if (IsDots(found.cFileName)) continue;
    FolderEntry entry;
    const std::wstring name = found.cFileName;
    std::u16string units(name.begin(), name.end());
    entry.validName = Utf16ToUtf8(units, entry.name);
    // A name with half a pair cannot be converted exactly. This form is for showing only, and the
    // link's size lookup below is skipped for it.
    if (!entry.validName) entry.name = Utf8FromWide(name);
    const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = link ? PathKind::Other : PathKind::Folder;
    } else {
      entry.kind = PathKind::File;
      // The cast comes before the shift, since a 32-bit value cannot be shifted by 32: high 1 and
      // low 0 give 4 GiB.
      entry.size = uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
      entry.writeTime = int64_t(uint64_t(found.ftLastWriteTime.dwHighDateTime) << 32 |
                                found.ftLastWriteTime.dwLowDateTime);
      // A link to a file: the size of the file it leads to.
      if (link && entry.validName && !FileSize(JoinPath(folder, entry.name), entry.size, reason))
        return false;
    }
    entries.push_back(entry);
  } while (FindNextFileW(find.get(), &found));
  // FindNextFileW returns false at the end as well as on failure. Only this code means that every
  // entry was seen.
  if (GetLastError() != ERROR_NO_MORE_FILES) return Failed(reason);
  return true;
}

bool MakeFolder(const std::string& path, bool& existed, std::string& reason) {
  existed = false;
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  // This code comes for a file of that name as well as for a folder, so `existed` alone does not
  // prove a folder.
  existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return Failed(reason);
}

// For "C:\a\b" with only the drive there, it climbs to "C:\", finds a folder, and makes "C:\a" and
// then "C:\a\b" on the way back. A drive's root is its own parent, which ends the climb even if
// the drive cannot be found.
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
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  // A file marked read-only is refused here and reported. Only RemoveTree takes the mark off.
  return DeleteFileW(wide.c_str()) || Failed(reason);
}

bool RemoveEmptyFolder(const std::string& path, std::string& reason) {
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  return RemoveDirectoryW(wide.c_str()) || Failed(reason);
}

void RemoveTree(const std::string& path) {
  std::wstring wide;
  if (WidePath(path, wide)) RemoveTreeWide(wide);
}

bool MovePath(const std::string& from, const std::string& to, std::string& reason) {
  std::wstring wideFrom, wideTo;
  if (!System(from, wideFrom, reason) || !System(to, wideTo, reason)) return false;
  // With no flags the call fails if anything stands at `to`, and also for a move to another
  // volume, which would need a copy.
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0) || Failed(reason);
}

bool ResolvePath(const std::string& path, std::string& resolved, std::string& reason) {
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  // Opening follows the links, so the handle stands for the real file, and the path is then asked
  // of the handle rather than worked out from the text.
  const FileHandle file = OpenExisting(wide);
  std::wstring final;
  if (!file || !FinalPathOf(file.get(), final)) return Failed(reason);
  resolved = FromSystemPath(final);
  return true;
}

bool AbsolutePath(const std::string& path, std::string& absolute, std::string& reason) {
  std::wstring wide;
  if (!System(path, wide, reason)) return false;
  // WidePath has already made the path absolute; it only has to be turned back to the usual form.
  absolute = FromSystemPath(wide);
  // "C:\" keeps its separator: "C:" alone would be the drive's current folder.
  while (absolute.size() > 3 && IsSeparator(absolute.back())) absolute.pop_back();
  return true;
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  if (!path.empty() && !IsSeparator(path.back())) path += '\\';
  // The folder scan's '/' becomes '\\' in the relative part only; the folder's own text is kept.
  // "C:\a" and "b/c" give "C:\a\b\c".
  for (const char c : relative) path += c == '/' ? '\\' : c;
  return path;
}

std::string ParentPath(const std::string& path) {
  // For "C:\a\b\" the trailing separator is passed over, then "b", leaving "C:\a\", which loses
  // its separator below. For "C:\a" what is left is "C:\", which keeps it.
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t slash = end;
  while (slash > 0 && !IsSeparator(path[slash - 1])) --slash;
  if (slash == 0) {
    // "C:" (a drive) or a bare name.
    return path.size() >= 2 && path[1] == ':' ? path : std::string();
  }
  std::string parent = path.substr(0, slash);
  // "C:\" and "\\server\share\" keep the separator that makes them a root.
  while (parent.size() > 1 && IsSeparator(parent.back()) && parent[parent.size() - 2] != ':' &&
         !IsSeparator(parent[parent.size() - 2]))
    parent.pop_back();
  return parent;
}

// Stops at a colon too, so "C:name" gives "name" and the root "C:\" gives an empty string.
std::string PathName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != ':') --start;
  return path.substr(start, end - start);
}

// Both separators split, and a drive counts as a part: "C:\a/b" gives "C:", "a" and "b".
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (!IsSeparator(c)) {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}
