#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/FileSystem.h"

// Files held in memory, with the faults a player's PC shows, and a record of
// every change made to them. Paths are compared as given (the actions always
// form them the same way); a path's folders exist when named in `folders`
// or when a file lies in them.
class MemoryFileSystem : public FileSystem {
 public:
  // Content and state ------------------------------------------------------
  void Put(const std::string& path, const std::string& content) {
    files_[path] = content;
    writes_[path] = ++clock_;
    names_.erase(path);
  }
  bool Has(const std::string& path) const { return files_.count(path) != 0; }
  // The content, or "<missing>" for a file that is not there.
  std::string Content(const std::string& path) const;
  void AddFolder(const std::string& path) { folders_.insert(path); }
  // Paths of the files there are, in order.
  std::vector<std::string> Paths() const;

  // Faults -------------------------------------------------------------------
  // Opening it for reading fails: access is denied (it exists).
  std::set<std::string> unreadable;
  // Opening it for reading fails: another program has it open without sharing.
  std::set<std::string> inUse;
  // Another program holds it: deleting at once, moving it or onto it fails;
  // a plain delete "succeeds" and takes effect once released (Release).
  std::set<std::string> held;
  // Files the update holds open (OpenAndHold) at this moment, and how often.
  std::map<std::string, int> heldByUpdate;
  // The same for folders (HoldFolder); "" is the current folder.
  std::map<std::string, int> foldersHeldByUpdate;
  // A reader that allows no writers: flushing it fails.
  std::set<std::string> flushRefused;
  // The disk takes this many more bytes of new content, then writes fail.
  uint64_t freeBytes = UINT64_MAX;
  // Its allocation unit: a file takes its bytes from `freeBytes` in whole
  // units of this size as it grows.
  uint64_t clusterBytes = 1;
  // The drive's file system, as VolumeFormat gives it.
  std::string volumeFormat = "NTFS";
  // Creating a file in this folder fails (read-only folder).
  std::set<std::string> readOnlyFolders;
  // Looking at it fails with access denied (Kind says Unknown).
  std::set<std::string> unknowable;
  // Links, as another program may plant them: the name at the key leads to
  // the path given (a file or a folder, inside the installation or not).
  // Reading follows them; a change is refused where the path really leads
  // out of the confinement, and deleting or replacing a link's name changes
  // the link alone.
  std::map<std::string, std::string> links;

  // Counts the reads of each file's content (opened and read to its end or not).
  std::map<std::string, int> opensForReading;
  // Changes a file behind the updater's back: the next stamp differs.
  void Touch(const std::string& path) { writes_[path] = ++clock_; }

  // Lets a holder go; a plain delete that waited for it happens now.
  void Release(const std::string& path);

  // Every change, in order: "create P", "write P N", "flush P", "delete P",
  // "move A -> B", "move-over A -> B", "link A -> B", "mkdir P", "rmdir P",
  // and failed ones with " failed".
  std::vector<std::string> operations;
  // The same changes with each path apart from the words around it, for
  // whoever must read the paths back (a path may hold " -> " or " failed").
  struct Change {
    std::string operation;  // "create", "write", "flush", "delete", "move", "move-over", "link",
                            // "mkdir", "rmdir",
                            // "unlink" (a link removed as a name)
    std::string path;
    std::string to;  // a move's destination; empty otherwise
    bool ok = false;
  };
  std::vector<Change> changes;
  // Called before each change is tried, with its record so far (tests use it
  // to free or hold a file at a chosen moment).
  std::function<void(const std::string&)> beforeChange;

  // FileSystem ---------------------------------------------------------------
  std::unique_ptr<InputFile> OpenForReading(const std::string& path, FileError& error) override;
  std::unique_ptr<InputFile> OpenAndHold(const std::string& path, FileError& error) override;
  std::unique_ptr<FolderHold> HoldFolder(const std::string& path, FileError& error) override;
  std::unique_ptr<OutputFile> Create(const std::string& path, FileError& error) override;
  using FileSystem::Kind;
  PathKind Kind(const std::string& path, FileError& error) override;
  bool Stamp(const std::string& path, FileStamp& stamp) override;
  bool CreateFolder(const std::string& path) override;
  bool FreeSpace(const std::string& folder, uint64_t& bytes, uint64_t& clusterBytes) override;
  bool VolumeFormat(const std::string& folder, std::string& name) override;
  using FileSystem::FlushToDisk;
  bool FlushToDisk(const std::string& path, FileError& error) override;
  using FileSystem::Delete;
  using FileSystem::DeleteAtOnce;
  using FileSystem::Move;
  using FileSystem::MoveReplacing;
  bool DeleteAtOnce(const std::string& path, FileError& error) override;
  bool Delete(const std::string& path, FileError& error) override;
  bool Move(const std::string& from, const std::string& to, FileError& error) override;
  bool MoveReplacing(const std::string& from, const std::string& to,
                     FileError& error) override;
  bool KeepAs(const std::string& path, const std::string& second, FileError& error) override;
  bool DeleteFolder(const std::string& path, FileError& error) override;
  // Whether KeepAs works on this volume (false: FAT32).
  bool secondNames = true;
  // Failing flushes of files written through Create (a journal's).
  std::set<std::string> writtenFlushRefused;
  bool Confine(const std::vector<std::string>& folders, std::vector<std::string>& real,
               FileError& error) override;
  bool LeadsOutside(const std::string& path, std::string& link, std::string& where) override;
  // A second name (KeepAs) counts until either name is deleted, replaced or
  // made afresh; a rename takes the name's share along.
  bool SoleName(const std::string& path, FileError& error) override;

  // The system's words for the faults, as the actions pass them on.
  static constexpr char kNotFoundText[] = "The system cannot find the file specified.\r\n";
  static constexpr char kAccessDeniedText[] = "Access denied.\r\n";
  static constexpr char kSharingText[] = "The file is being used by another process.\r\n";
  static constexpr char kDiskFullText[] = "There is not enough space on the disk.\r\n";

 private:
  friend class MemoryOutputFile;
  // Where a path really leads, every link on it followed.
  std::string Resolve(const std::string& path) const;
  // Where the name itself lies: the links on its way followed, not the name.
  std::string Entry(const std::string& path) const;
  bool IsLink(const std::string& path) const { return links.count(Entry(path)) != 0; }
  bool Inside(const std::string& real) const;
  // A change at `path` whose folder really lies outside is refused (recorded
  // as failed under `operation`).
  bool RefusedOutside(const char* operation, const std::string& path);
  bool OutsideFailure(const std::string& path, FileError& error);
  // Both records of one change: `to` is a move's destination, `detail` ends
  // the text one (a write's size).
  bool Record(const char* operation, const std::string& path, bool ok,
              const std::string* to = nullptr, const std::string& detail = "");
  bool FolderExists(const std::string& path) const;
  bool WriteTo(const std::string& path, const void* data, uint32_t size, FileError& error);

  void CarryName(const std::string& from, const std::string& to);

  std::map<std::string, std::string> files_;
  // The names that share one file (KeepAs), by a number for the file.
  std::map<std::string, uint64_t> names_;
  uint64_t lastNode_ = 0;
  std::set<std::string> folders_;
  std::set<std::string> deleteWhenReleased_;
  // Each file's time of last write, on a clock that ticks at every write.
  std::map<std::string, uint64_t> writes_;
  uint64_t clock_ = 0;
  bool confined_ = false;
  std::vector<std::string> given_, roots_;
};
