#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "core/FileSystem.h"

class UniqueHandle;

// Files through the wide Win32 calls, every UTF-8 path in its absolute,
// extended-length form. Once confined, every change is decided from an open
// handle: the folder it happens in is held and must really lie inside, and a
// file that goes is removed as a name, never through a link.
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
  bool Inside(const std::wstring& real) const;
  bool HoldParent(const std::string& path, UniqueHandle& folder, std::wstring& real,
                  FileError& error);
  static bool IsItself(HANDLE file, const std::wstring& parentReal, const std::string& path,
                       std::wstring& real);
  bool RemoveName(const std::string& path, const std::wstring& parentReal, DWORD share,
                  FileError& error);
  static bool ReplaceName(const std::string& path, const std::wstring& parentReal, DWORD share,
                          FileError& error);
  bool Rename(const std::string& from, const std::string& to, bool replacing, FileError& error);

  bool confined_ = false;
  // The folders as given and where they really are, as the log shows paths.
  std::vector<std::string> given_;
  // Real locations, as the system gives them (extended-length form).
  std::vector<std::wstring> roots_;
  // Folders the check found inside, by the name it gave.
  std::set<std::string> foldersInside_;
};
