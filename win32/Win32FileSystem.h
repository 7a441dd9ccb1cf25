#pragma once

#include "core/FileSystem.h"

// Files through the narrow Win32 calls, as the script's paths are narrow.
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
  bool FreeSpace(const std::string& folder, uint64_t& bytes) override;
  bool FlushToDisk(const std::string& path) override;
  bool DeleteAtOnce(const std::string& path) override;
  bool Delete(const std::string& path) override;
  bool Move(const std::string& from, const std::string& to) override;
  bool MoveReplacing(const std::string& from, const std::string& to) override;
  bool Confine(const std::vector<std::string>& folders, std::vector<std::string>& real,
               FileError& error) override;
  bool LeadsOutside(const std::string& path, std::string& link, std::string& where) override;
};
