#include "win32/Win32FileSystem.h"

#include <windows.h>

#include "win32/Handles.h"

namespace {

// The system's words for the last failure, taken before anything else can
// change it.
FileError LastError() {
  const DWORD code = GetLastError();
  FileError error;
  error.notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  error.inUse = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  char text[1024] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 text, sizeof text, nullptr);
  error.text = text;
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
  bool Write(const void* data, uint32_t size, FileError& error) override {
    DWORD written = 0;
    // A full disk may also show as a short write without an error.
    if (!WriteFile(file_.Get(), data, size, &written, nullptr) || written != size) {
      error = LastError();
      return false;
    }
    return true;
  }

 private:
  UniqueHandle file_;
};

}  // namespace

std::unique_ptr<InputFile> Win32FileSystem::OpenForReading(const std::string& path,
                                                           FileError& error) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32InputFile>(file);
}

std::unique_ptr<InputFile> Win32FileSystem::OpenAndHold(const std::string& path,
                                                        FileError& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32InputFile>(file);
}

std::unique_ptr<FolderHold> Win32FileSystem::HoldFolder(const std::string& path,
                                                        FileError& error) {
  class Win32FolderHold : public FolderHold {
   public:
    explicit Win32FolderHold(HANDLE folder) : folder_(folder) {}

   private:
    UniqueHandle folder_;
  };
  // Renaming or deleting the folder needs delete access, which this handle
  // does not share.
  const HANDLE folder = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32FolderHold>(folder);
}

std::unique_ptr<OutputFile> Win32FileSystem::Create(const std::string& path, FileError& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  return std::make_unique<Win32OutputFile>(file);
}

PathKind Win32FileSystem::Kind(const std::string& path, FileError& error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = LastError();
    return error.notFound ? PathKind::Missing : PathKind::Unknown;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

bool Win32FileSystem::Stamp(const std::string& path, FileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  stamp.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.lastWrite = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
  return true;
}

bool Win32FileSystem::CreateFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0 || Kind(path) == PathKind::Folder;
}

bool Win32FileSystem::FreeSpace(const std::string& folder, uint64_t& bytes) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

bool Win32FileSystem::FlushToDisk(const std::string& path) {
  // Shared widely: a virus scanner looking at the fresh file must not fail the update.
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && FlushFileBuffers(file.Get());
}

// DeleteFile "succeeds" on a file another program holds with delete sharing,
// and the file then lingers until that program lets go, blocking a rename
// onto its name and vanishing later. Opened with no sharing at all, the file
// is ours alone, so closing the handle deletes it at once; any holder makes
// the open fail.
bool Win32FileSystem::DeleteAtOnce(const std::string& path) {
  UniqueHandle file(CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.Valid()) return false;
  file.Reset();
  return Kind(path) == PathKind::Missing;
}

bool Win32FileSystem::Delete(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool Win32FileSystem::Move(const std::string& from, const std::string& to) {
  return MoveFileA(from.c_str(), to.c_str()) != 0;
}

bool Win32FileSystem::MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool Win32FileSystem::Confine(const std::vector<std::string>& folders,
                              std::vector<std::string>& real, FileError&) {
  real = folders;
  return true;
}

bool Win32FileSystem::LeadsOutside(const std::string&, std::string&, std::string&) {
  return false;
}
