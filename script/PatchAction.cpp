#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "app/Handles.h"
#include "app/Platform.h"
#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "patch/ApplyPatch.h"
#include "script/FileCrc32.h"
#include "script/TargetRefusal.h"

namespace {

constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplacePauseMs = 1000;
constexpr UINT kErrorBox = MB_OK | MB_ICONERROR;
constexpr DWORD kWholeFileChunk = 1 << 20;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[256] = {};
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The engine's diagnostic on one line: line breaks (its own and those of the
// system's messages) become single spaces.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string SystemText(DWORD error) {
  char text[1024] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  return OneLine(text);
}

// Opened as the checksum opens it. Without this a file that cannot be opened
// (missing, locked, a path the narrow calls cannot reach) would only show as
// the checksum 0, the same as an empty file.
bool OpenForReading(const std::string& path, DWORD& error) {
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  error = file.Valid() ? ERROR_SUCCESS : GetLastError();
  return file.Valid();
}

// Paths go in as plain text, never as a format: a "%" in a folder name is shown as it is.
void ReportUpdateError(const std::string& message) {
  g_progressWindow.Append(message.c_str());
  g_progressWindow.Log("\r\n");
  g_platform.messageBoxA(g_progressWindow.Handle(), message.c_str(), "Error Updating", kErrorBox);
  g_progressWindow.Log("\r\n");
}

void ReportPatchError(const std::string& reason, const char* patchFile,
                      const std::string& targetPath) {
  const std::string line =
      reason.empty() ? "Error applying patch" : "Error applying patch: " + reason;
  g_progressWindow.Append((line + "\r\n").c_str());
  std::string message = "The patch '" + std::string(patchFile) + "' could not be applied to '" +
                        targetPath + "'";
  if (!reason.empty()) message += ": " + reason;
  g_platform.messageBoxA(g_progressWindow.Handle(), message.c_str(), "Error Updating", kErrorBox);
  g_progressWindow.Log("\r\n");
}

void ReportReplaceError(const std::string& message) {
  g_platform.messageBoxA(g_progressWindow.Handle(), message.c_str(), "Error Replacing File",
                         kErrorBox);
  g_progressWindow.Log("\r\n");
}

// The new content must be on the disk before the only other copy of the file,
// the old one, is deleted.
bool FlushToDisk(const std::string& path) {
  // Shared widely: a virus scanner looking at the fresh file must not fail the update.
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && FlushFileBuffers(file.Get());
}

// A file held open by the game can take a while to become free; each attempt
// after the first waits a second.
template <typename Operation>
bool WithAttempts(Operation attempt) {
  for (int number = 1; number <= kReplaceAttempts; ++number) {
    if (number > 1) {
      g_platform.sleep(kReplacePauseMs);
      g_progressWindow.Log("Retrying...\r\n");
    }
    if (attempt()) return true;
  }
  return false;
}

bool FlushWithAttempts(const std::string& path) {
  // A reader that allows no writers (a virus scanner, an indexer) makes the
  // open fail for as long as it looks at the fresh file.
  return WithAttempts([&] {
    const bool flushed = FlushToDisk(path);
    if (!flushed) g_progressWindow.Log("Flush '%.400s' failed\r\n", path.c_str());
    return flushed;
  });
}

// DeleteFile "succeeds" on a file another program holds with delete sharing,
// and the file then lingers until that program lets go, blocking the rename
// and vanishing later. Opened with no sharing at all, the file is ours alone,
// so closing the handle deletes it at once; any holder makes the open fail
// and the attempt is retried.
bool DeleteAtOnce(const std::string& path) {
  UniqueHandle file(CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.Valid()) return false;
  file.Reset();
  return !Exists(path);
}

bool DeleteWithAttempts(const std::string& path) {
  return WithAttempts([&] {
    const bool deleted = DeleteAtOnce(path);
    g_progressWindow.Log("DeleteFile '%.400s' %s\r\n", path.c_str(),
                         deleted ? "succeeded" : "failed");
    return deleted;
  });
}

// Puts the confirmed new content in the target's place. The target is gone at
// this point, so giving up would leave the game without the file: the rename is
// retried like the deletion, and a final failure says where the content is.
bool MoveIntoPlace(const std::string& temporaryPath, const std::string& targetPath) {
  const bool moved = WithAttempts([&] {
    const bool ok = MoveFileA(temporaryPath.c_str(), targetPath.c_str()) != 0;
    g_progressWindow.Log("MoveFile to '%.400s' %s\r\n", targetPath.c_str(),
                         ok ? "succeeded" : "failed");
    return ok;
  });
  if (!moved) {
    ReportReplaceError("Error replacing file '" + targetPath + "': the updated file is '" +
                       temporaryPath + "'");
    return false;
  }
  g_progressWindow.Log("\r\n");
  return true;
}

// The confirmed new content at the temporary path takes the target's place:
// on the disk first, then the old file goes, then the rename.
bool ReplaceWithConfirmed(const std::string& temporaryPath, const std::string& targetPath) {
  if (!FlushWithAttempts(temporaryPath)) {
    ReportReplaceError("Error replacing file '" + targetPath + "': '" + temporaryPath +
                       "' could not be written to the disk");
    return false;
  }

  // A target that is not there (a whole file brought in its place) has
  // nothing to delete.
  if (Exists(targetPath) && !DeleteWithAttempts(targetPath)) {
    ReportReplaceError("Error replacing file '" + targetPath + "'");
    return false;
  }
  return MoveIntoPlace(temporaryPath, targetPath);
}

// Copies the whole new file to the temporary path; on failure `problem` says
// which of the two files failed and why, as the box shows it.
bool CopyWholeFile(const char* source, const std::string& destination, std::string& problem) {
  UniqueHandle in(CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  const auto readFailed = [&] {
    const DWORD error = GetLastError();
    problem = "The whole file '" + std::string(source) + "' could not be read: " + SystemText(error);
    return false;
  };
  const auto writeFailed = [&] {
    const DWORD error = GetLastError();
    problem = "'" + destination + "' could not be written: " + SystemText(error);
    return false;
  };
  if (!in.Valid()) return readFailed();
  UniqueHandle out(CreateFileA(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return writeFailed();
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kWholeFileChunk]);
  if (!buffer) {
    problem = "There was not enough memory to copy the whole file '" + std::string(source) + "'";
    return false;
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.Get(), buffer.get(), kWholeFileChunk, &got, nullptr)) return readFailed();
    if (got == 0) return true;
    DWORD written = 0;
    if (!WriteFile(out.Get(), buffer.get(), got, &written, nullptr) || written != got)
      return writeFailed();
  }
}

// The target cannot be patched, and the script ships the new version whole:
// it goes through the same temporary name, so an interrupted replacement is
// completed by the next run exactly as a patched one is.
bool UseWholeFile(const char* fullFile, const std::string& temporaryPath,
                  const std::string& targetPath, uint32_t newCrc) {
  std::string problem;
  if (!CopyWholeFile(fullFile, temporaryPath, problem)) {
    DeleteFileA(temporaryPath.c_str());
    ReportUpdateError(problem);
    return false;
  }
  const uint32_t copiedCrc = FileCrc32(temporaryPath.c_str());
  g_progressWindow.Log("Whole file copied, new CRC: 0x%.8x%s\r\n", copiedCrc,
                       copiedCrc == newCrc ? " (confirmed)" : "");
  if (copiedCrc != newCrc) {
    DeleteFileA(temporaryPath.c_str());
    ReportUpdateError("The whole file '" + std::string(fullFile) +
                      Format("' has a CRC of 0x%.8x, was expecting 0x%.8x", copiedCrc, newCrc));
    return false;
  }
  return ReplaceWithConfirmed(temporaryPath, targetPath);
}

}  // namespace

bool Updater::ApplyPatch(const char* target, const char* patchFile, uint32_t oldCrc,
                         uint32_t newCrc, const char* fullFile) {
  if (const char* problem = RefuseTargetOutsideFolder(target)) {
    const std::string message =
        "The patch target '" + std::string(target) + "' was refused: it " + problem + ".";
    g_platform.messageBoxA(g_progressWindow.Handle(), message.c_str(), "Error Updating", kErrorBox);
    g_progressWindow.Log("\r\n");
    return false;
  }
  if (installPath.empty()) {
    // The target would be looked for at the root of the current drive.
    g_progressWindow.Log("No install folder was found; '%.400s' cannot be patched\r\n\r\n",
                         target);
    g_platform.messageBoxA(g_progressWindow.Handle(),
                           ("The game's install folder was not found, so '" + std::string(target) +
                            "' cannot be patched.")
                               .c_str(),
                           "Error Updating", kErrorBox);
    return false;
  }

  const std::string targetPath = installPath + "\\" + target;
  g_progressWindow.Log("ApplyPatch %.400s %.400s\r\n", target, patchFile ? patchFile : "");
  g_progressWindow.Log("(CRC 0x%.8x => 0x%.8x)\r\n", oldCrc, newCrc);
  const uint32_t currentCrc = FileCrc32(targetPath.c_str());
  g_progressWindow.Log("Old Path: '%.400s'\r\n", targetPath.c_str());
  g_progressWindow.Log("Current CRC: 0x%.8x\r\n", currentCrc);

  // A file that cannot be read also reads as 0, like an empty one and like a
  // checksum the script left out: it must never pass for the new version.
  DWORD readError = ERROR_SUCCESS;
  const bool readable = OpenForReading(targetPath, readError);
  if (currentCrc == newCrc && readable) {
    g_progressWindow.Log("Patch already applied\r\n\r\n");
    return true;
  }

  const std::string temporaryPath = targetPath + ".patched";

  // An earlier run stopped between deleting the old file and renaming the new
  // one: the confirmed new content is still beside the missing target.
  if (!IsFile(targetPath) && Exists(temporaryPath) &&
      FileCrc32(temporaryPath.c_str()) == newCrc) {
    g_progressWindow.Log("New Path: '%.400s'\r\n", temporaryPath.c_str());
    g_progressWindow.Log("Completing an interrupted replacement of '%.400s'\r\n",
                         targetPath.c_str());
    return MoveIntoPlace(temporaryPath, targetPath);
  }

  const bool missing = readError == ERROR_FILE_NOT_FOUND || readError == ERROR_PATH_NOT_FOUND;
  if (fullFile != nullptr && (missing || (readable && currentCrc != oldCrc))) {
    g_progressWindow.Log("%s, using the whole file '%.400s'\r\n",
                         missing ? "The target is missing" : "Unexpected content", fullFile);
    g_progressWindow.Log("New Path: '%.400s'\r\n", temporaryPath.c_str());
    return UseWholeFile(fullFile, temporaryPath, targetPath, newCrc);
  }

  if (!readable) {
    ReportUpdateError("'" + targetPath + "' could not be read: " + SystemText(readError));
    return false;
  }

  if (currentCrc != oldCrc) {
    ReportUpdateError("'" + targetPath +
                        Format("' has a CRC of 0x%.8x, was expecting 0x%.8x", currentCrc, oldCrc));
    return false;
  }

  g_progressWindow.Log("New Path: '%.400s'\r\n", temporaryPath.c_str());
  if (patchFile == nullptr) {
    g_progressWindow.Log("The patch action for '%.400s' has no 'patchFile' attribute\r\n\r\n",
                         target);
    return false;
  }

  // From here on the target holds the old version, so whatever lies at the
  // temporary path is of no use once the action has failed: a half-written
  // result after a full disk, or one that is not the promised version.
  std::string diagnostic;
  if (!ApplyPatchFiles(targetPath.c_str(), temporaryPath.c_str(), patchFile, &diagnostic)) {
    fputs(diagnostic.c_str(), stdout);
    DeleteFileA(temporaryPath.c_str());
    ReportPatchError(OneLine(diagnostic), patchFile, targetPath);
    return false;
  }

  const uint32_t patchedCrc = FileCrc32(temporaryPath.c_str());
  g_progressWindow.Log("Patch applied, new CRC: 0x%.8x%s\r\n", patchedCrc,
                       patchedCrc == newCrc ? " (confirmed)" : "");
  if (patchedCrc != newCrc) {
    DeleteFileA(temporaryPath.c_str());
    ReportUpdateError("Patched file '" + targetPath +
                        Format("' has a CRC of 0x%.8x, was expecting 0x%.8x", patchedCrc, newCrc));
    return false;
  }

  return ReplaceWithConfirmed(temporaryPath, targetPath);
}
