#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The files an update reads and writes, as the update needs them. Paths are
// UTF-8, the script's own encoding; the Win32 implementation converts them at
// the edge and hands the system only the wide, long form of each. The
// updater's own implementation is the Win32 one; tests and the fuzzers use
// one held in memory that records what was done.

// What the system said about a failed file operation.
struct FileError {
  // The file, or a folder on the way to it, does not exist.
  bool notFound = false;
  // Another program has the file open in a way that keeps it from us.
  bool inUse = false;
  // The path leads, through a link, out of the folders the update may change.
  bool outside = false;
  // The volume cannot do this at all (a second name for a file on FAT32).
  bool unsupported = false;
  // The system's own message, as it gives it (it may span lines).
  std::string text;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Up to `size` bytes into `buffer`; `got` is 0 at the end of the file.
  virtual bool Read(void* buffer, uint32_t size, uint32_t& got, FileError& error) = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // All of it, or false: a short write (a full disk) is a failure too.
  virtual bool Write(const void* data, uint32_t size, FileError& error) = 0;
  // What was written so far is on the disk when this returns true.
  virtual bool Flush(FileError& error) = 0;
};

// Keeps a folder from being renamed or deleted for as long as it lives.
class FolderHold {
 public:
  virtual ~FolderHold() = default;
};

// Missing only when the system says there is no such file or folder; any
// other failure to look (a name it refuses, access denied) is Unknown, never
// taken for a file that is not there.
enum class PathKind { Missing, File, Folder, Unknown };

// What tells a file's content changed without reading it.
struct FileStamp {
  uint64_t size = 0;
  uint64_t lastWrite = 0;  // in the system's own units
  bool operator==(const FileStamp& other) const {
    return size == other.size && lastWrite == other.lastWrite;
  }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Other programs may go on reading, writing and deleting the file meanwhile:
  // the update only looks, and must not fail because a scanner looks too.
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& path,
                                                    FileError& error) = 0;
  // For reading, and until it is closed nobody may write, rename or delete
  // the file (others may still read it): what was checked is what is used.
  // Fails while another program has it open for writing.
  virtual std::unique_ptr<InputFile> OpenAndHold(const std::string& path, FileError& error) = 0;
  // Nobody may rename or delete the folder until the hold is destroyed (what
  // it holds may still change): a file held open could otherwise be put
  // elsewhere with its folder, and another put where it was.
  virtual std::unique_ptr<FolderHold> HoldFolder(const std::string& path, FileError& error) = 0;
  // Created, or emptied when it exists; others may read it meanwhile.
  virtual std::unique_ptr<OutputFile> Create(const std::string& path, FileError& error) = 0;

  // `error` says why when the answer is Unknown.
  virtual PathKind Kind(const std::string& path, FileError& error) = 0;
  PathKind Kind(const std::string& path) {
    FileError ignored;
    return Kind(path, ignored);
  }
  // False when there is no such file.
  virtual bool Stamp(const std::string& path, FileStamp& stamp) = 0;
  // One folder, whose parent exists; true if it exists afterwards.
  virtual bool CreateFolder(const std::string& path) = 0;
  // Bytes the current user may still write on the drive holding `folder`,
  // and the drive's allocation unit: every file takes whole ones.
  virtual bool FreeSpace(const std::string& folder, uint64_t& bytes, uint64_t& clusterBytes) = 0;
  // The name of the file system on the drive holding `folder`, as the
  // system gives it ("NTFS", "FAT32", "exFAT"...); false when it does not say.
  virtual bool VolumeFormat(const std::string& folder, std::string& name) = 0;

  // Opens the file afresh and puts its content on the disk. A reader that
  // allows no writers makes this fail for as long as it holds the file.
  virtual bool FlushToDisk(const std::string& path, FileError& error) = 0;
  bool FlushToDisk(const std::string& path) {
    FileError ignored;
    return FlushToDisk(path, ignored);
  }

  // Deletes the file only when no other program holds it, so that it is gone
  // the moment this returns true (a holder that allows deletion would
  // otherwise keep it in place, blocking its name, until it lets go).
  // A link is deleted as a link, never what it leads to.
  virtual bool DeleteAtOnce(const std::string& path, FileError& error) = 0;
  // Deletes the file the plain way; a holder may keep it alive a while.
  virtual bool Delete(const std::string& path, FileError& error) = 0;

  // Renames; fails when `to` exists.
  virtual bool Move(const std::string& from, const std::string& to, FileError& error) = 0;
  // Renames over an existing `to` in one step.
  virtual bool MoveReplacing(const std::string& from, const std::string& to,
                             FileError& error) = 0;

  // Gives the file a second name (a hard link) on its volume, so that its
  // content outlives a replacement of `path`; fails while another program
  // holds the file in a way that would keep it from being replaced, and
  // with `unsupported` where the volume has no second names.
  virtual bool KeepAs(const std::string& path, const std::string& second, FileError& error) = 0;
  // Removes an empty folder; fails when anything lies in it.
  virtual bool DeleteFolder(const std::string& path, FileError& error) = 0;

  // The same, where the reason does not matter.
  bool DeleteAtOnce(const std::string& path) {
    FileError ignored;
    return DeleteAtOnce(path, ignored);
  }
  bool Delete(const std::string& path) {
    FileError ignored;
    return Delete(path, ignored);
  }
  bool Move(const std::string& from, const std::string& to) {
    FileError ignored;
    return Move(from, to, ignored);
  }
  bool MoveReplacing(const std::string& from, const std::string& to) {
    FileError ignored;
    return MoveReplacing(from, to, ignored);
  }

  // Links -------------------------------------------------------------------
  // From now on nothing is written, made, renamed or deleted anywhere but
  // inside these folders' real locations, whatever link (symbolic link,
  // junction, mount point) stands on a path or is put there later: each such
  // change is decided from the open file, not from its name, and refused
  // with `outside` set. A folder may itself be a link (a game moved
  // elsewhere): `real` gets each one's real location, in order. False, with
  // `error`, when one of them cannot be found.
  virtual bool Confine(const std::vector<std::string>& folders, std::vector<std::string>& real,
                       FileError& error) = 0;
  // Whether `path` or a folder on its way leads out of the confinement: then
  // `link` is the first step of the path that does and `where` its real
  // location. Only the steps that exist are looked at.
  virtual bool LeadsOutside(const std::string& path, std::string& link, std::string& where) = 0;

  // Whether `path` is a plain file (no link of any kind) that has no other
  // name on its volume, so that moving or deleting it changes no other
  // file's name. False, with `error` when the system gave a reason, for
  // anything else.
  virtual bool SoleName(const std::string& path, FileError& error) = 0;
};
