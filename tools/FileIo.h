#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "patch/ByteSource.h"

// The tools' files and folders. Every path is a UTF-8 string, as the tools
// take their arguments (on Windows from the wide command line); on Linux a
// path is whatever bytes the system gave, which need not be UTF-8. On
// Windows each path reaches the system through ToSystemPath, absolute and in
// the extended-length form, and only through the wide calls: no name is read
// in a code page and no length stops at 260. (std::filesystem is not used
// for this: MinGW's cannot walk a folder past 260 characters, nor resolve or
// remove an extended-length path.)

#ifdef _WIN32
// The form of `path` the wide calls take: absolute, extended-length, UTF-16
// (through ToSystemPath). False, with the last error set, for a path that is
// not valid UTF-8.
bool WidePath(const std::string& path, std::wstring& wide);
#endif

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// `mode` is "rb" or "wb". Null on failure with errno set (EILSEQ on Windows
// for a path that is not valid UTF-8).
File OpenFile(const std::string& path, const char* mode);

// The system's words for its last failure (errno on Linux, the last error on
// Windows), without a line end.
std::string SystemReason();

struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};

// Which step of a whole-file read or write failed, with errno as it stood
// right after it, for a tool that words its own messages.
struct FileError {
  enum class Step { kNone, kOpen, kMemory, kRead, kCreate, kWrite };
  Step step = Step::kNone;
  int code = 0;  // errno for kOpen (opening or sizing), kCreate and kWrite
};

// Memory that cannot be had is a failure like any other: a 32-bit tool meets
// it well before a file reaches 2 GiB.
bool ReadWholeFile(const std::string& path, FileBytes& bytes, FileError& failure);
bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size,
                    FileError& failure);

// The same for the packer, every failure coming back as false with a message
// naming the file.
bool ReadWholeFile(const std::string& path, FileBytes& bytes, std::string& error);
bool WriteWholeFile(const std::string& path, const unsigned char* data, size_t size,
                    std::string& error);
// `to` is created or replaced.
bool CopyWholeFile(const std::string& from, const std::string& to, std::string& error);

// The file a block at a time, each block handed to `consume`: for files
// larger than a 32-bit tool could hold at once.
bool ReadInBlocks(const std::string& path,
                  const std::function<void(const unsigned char*, size_t)>& consume,
                  std::string& error);

// The file at `path` to be read a piece at a time at any offset, from
// several threads at once (pread; ReadFile at an offset on Windows): for
// the maker of files too large to hold. Null with `reason` on failure.
std::unique_ptr<patchwriter::ByteSource> OpenByteSource(const std::string& path,
                                                        std::string& reason);

enum class Comparison { Same, Different, Failed };
Comparison CompareFiles(const std::string& a, const std::string& b, std::string& error);

uint32_t Crc32(const unsigned char* data, size_t size);

// What stands at a path. A link is followed unless `followLinks` is false
// (then a link of any kind is Other); Missing is no failure. False with
// `reason` (the system's words) when the system could not tell.
enum class PathKind { Missing, File, Folder, Other };
bool LookAt(const std::string& path, PathKind& kind, std::string& reason, bool followLinks = true);
// The size of the file at `path` (a link followed).
bool FileSize(const std::string& path, uint64_t& size, std::string& reason);

// One entry of a folder, as the system lists it.
struct FolderEntry {
  std::string name;
  // A link to a folder is Other: the scan would not enter it. A link to a
  // file is the File it leads to.
  PathKind kind = PathKind::Other;
  uint64_t size = 0;  // files only
  // Files only: the last write, in the system's own ticks (nanoseconds since
  // 1970 on Linux, 100 ns since 1601 on Windows): for ordering only.
  int64_t writeTime = 0;
  // Windows: false for a name that is not valid UTF-16 (a unit that is half
  // of no pair), which `name` then shows with U+FFFD and no path can reach.
  bool validName = true;
};
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason);

// One folder; `existed` tells a folder already there from a failure.
bool MakeFolder(const std::string& path, bool& existed, std::string& reason);
// The folder and every missing one above it.
bool MakeFolders(const std::string& path, std::string& reason);
bool RemoveFile(const std::string& path, std::string& reason);
bool RemoveEmptyFolder(const std::string& path, std::string& reason);
// The folder and all it holds, a link inside removed as a link; as far as it goes.
void RemoveTree(const std::string& path);
// A file or folder to a name where nothing stands yet.
bool MovePath(const std::string& from, const std::string& to, std::string& reason);

// An existing path, absolute and with every link resolved.
bool ResolvePath(const std::string& path, std::string& resolved, std::string& reason);
// Any path made absolute against the current folder, without "." or ".."
// steps and without a trailing separator (a root keeps its own).
bool AbsolutePath(const std::string& path, std::string& absolute, std::string& reason);

// `relative` uses '/' between its parts, as the folder scan gives names.
std::string JoinPath(const std::string& folder, const std::string& relative);
// The folder that holds `path` ("" for a bare name); a root is its own parent.
std::string ParentPath(const std::string& path);
// The last part of `path`.
std::string PathName(const std::string& path);
// The named parts of a path, in order, without its separators.
std::vector<std::string> PathParts(const std::string& path);
