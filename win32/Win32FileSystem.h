#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "win32/Handles.h"

// Files through the wide Win32 calls, every UTF-8 path in its absolute,
// extended-length form. Once confined, no change is made by a whole path:
// each confined folder is held open where it really is, every folder below
// it is reached one name at a time from the one above it (and held for the
// run), and files are made, renamed, given second names and removed
// relative to the held folder they lie in. A path below one confined folder
// never acts in another.
class Win32FileSystem : public FileSystem {
 public:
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
  bool Confine(const std::vector<std::string>& folders, std::vector<std::string>& real,
               FileError& error) override;
  bool LeadsOutside(const std::string& path, std::string& link, std::string& where) override;
  bool SoleName(const std::string& path, FileError& error) override;

 private:
  // A confined folder: as given, where it really is, and held open there
  // from the first change on.
  struct Root {
    std::string given;
    std::string real;
    std::wstring location;  // extended-length form
    std::unique_ptr<UniqueHandle> held;
  };
  // A folder reached from its root, held for the rest of the run, and where
  // it really was when reached.
  struct HeldStep {
    std::unique_ptr<UniqueHandle> handle;
    std::wstring real;
  };
  // Where a change at a path is made: the folder its name lies in, held,
  // and the name.
  struct Place {
    HANDLE folder = nullptr;
    std::unique_ptr<UniqueHandle> owned;  // unconfined: opened for this change alone
    std::wstring folderReal;
    std::wstring leaf;
    size_t root = SIZE_MAX;  // SIZE_MAX: unconfined
  };

  // The root `path` lies below (the longest one it starts with, as given or
  // where it really is), and where its text ends in `path`.
  bool RootOf(const std::string& path, size_t& root, size_t& length) const;
  bool Inside(const std::wstring& real, size_t root) const;
  // The folder of `path`'s name, each step from the root down opened
  // relative to the one above it: a link at any step is seen, and refused
  // where it leads out of that same root.
  bool Reach(const std::string& path, Place& place, FileError& error);
  HANDLE HeldRoot(size_t root, FileError& error);
  bool IsItself(HANDLE file, const Place& place, std::wstring& real) const;
  bool RemoveName(const Place& place, DWORD share, FileError& error);
  static bool ReplaceName(const Place& place, FileError& error);
  bool Rename(const std::string& from, const std::string& to, bool replacing, FileError& error);
  // Lets go of held folders at and below `path`, which is about to go.
  void LetGo(const std::string& path);

  bool confined_ = false;
  std::vector<Root> roots_;
  // Folders the check found inside, by the name it gave.
  std::set<std::string> foldersInside_;
  // Thousands of targets share a few folders: each is reached once a run,
  // by the name the actions give it.
  std::map<std::string, HeldStep> held_;
};
