#include <windows.h>

#include <memory>
#include <string>

#include "app/Handles.h"
#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "script/TargetRefusal.h"

namespace {

constexpr DWORD kCopyChunk = 1 << 20;

// Writes all of `source` into a new file at `path` and puts it on the disk.
// Readers (a virus scanner) may look at either file meanwhile.
bool CopyContent(const char* source, const std::string& path) {
  UniqueHandle in(CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) return false;
  UniqueHandle out(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return false;

  const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.Get(), buffer.get(), kCopyChunk, &got, nullptr)) return false;
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out.Get(), buffer.get(), got, &written, nullptr) || written != got) return false;
  }
  return FlushFileBuffers(out.Get()) != 0;
}

// The new file is written beside the destination and only a complete copy
// takes its place, so an existing file survives a full disk or a copy that
// breaks off; the rename replaces it in one step.
bool CopyIntoPlace(const char* source, const std::string& destination) {
  const std::string temporary = destination + ".copying";
  if (CopyContent(source, temporary) &&
      MoveFileExA(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  DeleteFileA(temporary.c_str());
  return false;
}

}  // namespace

void Updater::CopyFileToInstall(const char* source, const char* target) {
  if (RefuseTargetOutsideFolder(target) != nullptr) {
    g_progressWindow.Log("\r\n");
    failedCopies.push_back(target);
    return;
  }
  if (installPath.empty()) {
    // The destination would lie at the root of the current drive.
    g_progressWindow.Log("No install folder was found; '%.400s' was not copied to '%.400s'\r\n\r\n",
                         source, target);
    failedCopies.push_back(target);
    return;
  }
  const std::string destination = installPath + "\\" + target;
  g_progressWindow.Log("Source: %.400s\r\n", source);
  g_progressWindow.Log("Dest: %.400s\r\n", destination.c_str());
  const bool copied = CopyIntoPlace(source, destination);
  g_progressWindow.Log("Copy %s\r\n\r\n", copied ? "succeeded" : "failed");
  if (!copied) failedCopies.push_back(destination);
}
