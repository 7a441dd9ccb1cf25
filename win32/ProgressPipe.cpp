#include "win32/ProgressPipe.h"

#include <cstdio>

#include "core/Updater.h"
#include "platform/JsonText.h"
#include "platform/SystemPath.h"
#include "platform/Utf8.h"

namespace {

// A launcher that stops reading holds the run up no longer than this, once.
constexpr DWORD kWriteWaitMs = 2000;
// The bar's position is sent at most this often, and at its end.
constexpr DWORD kProgressIntervalMs = 100;
constexpr int kBarRange = 10000;

// A JSON string of UTF-8 text; bytes that are not UTF-8 are shown escaped
// first, as the log shows them.
std::string Quoted(const std::string& text) { return JsonString(ShownUtf8(text)); }

const char* StageName(int state) {
  switch (state) {
    case FindingTarget: return "finding-target";
    case Checking: return "checking";
    case ClosingGame: return "closing-game";
    case RunningActions: return "running-actions";
    case Failed: return "failed";
    case Finished: return "finished";
    default: return "starting";
  }
}

std::string CaptionField(const char* caption) {
  return caption != nullptr ? ",\"caption\":" + Quoted(caption) : std::string();
}

}  // namespace

ProgressPipe::~ProgressPipe() = default;

bool ProgressPipe::Connect(const std::wstring& name) {
  // Identification only: the pipe's server, any program of the user's, must
  // never be able to act with this elevated process's rights.
  const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(name.c_str(), kWriteWaitMs)) {
    pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  const std::string shown = Utf8FromWide(name);
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    inner_.Log("The progress pipe '%s' could not be opened (error %lu): the update goes on "
               "without it\r\n",
               shown.c_str(), static_cast<unsigned long>(error));
    return false;
  }
  pipe_.Reset(pipe);
  if (GetFileType(pipe) != FILE_TYPE_PIPE) {
    pipe_.Reset();
    inner_.Log("'%s' is not a pipe: the update goes on without it\r\n", shown.c_str());
    return false;
  }
  written_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!written_.Valid()) {
    pipe_.Reset();
    return false;
  }
  inner_.Log("Progress is written to '%s'\r\n", shown.c_str());
  return true;
}

void ProgressPipe::Write(const std::string& json) {
  Held held(lock_);
  if (!pipe_.Valid()) return;
  const std::string line = json + "\n";
  OVERLAPPED overlapped = {};
  overlapped.hEvent = written_.Get();
  ResetEvent(written_.Get());
  DWORD written = 0;
  bool done = WriteFile(pipe_.Get(), line.data(), static_cast<DWORD>(line.size()), &written,
                        &overlapped) != 0;
  if (!done && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(written_.Get(), kWriteWaitMs) != WAIT_OBJECT_0) {
      CancelIo(pipe_.Get());
    }
    // Waited for in any case: the write may not outlive the buffer it reads.
    done = GetOverlappedResult(pipe_.Get(), &overlapped, &written, TRUE) != 0;
  }
  if (!done || written != line.size()) {
    // Gone, or no longer read: the update goes on without it.
    pipe_.Reset();
    inner_.Log("The progress pipe was closed or stopped reading: the update goes on without "
               "it\r\n");
  }
}

void ProgressPipe::NoteStage() {
  if (updater_ == nullptr) return;
  const int stage = updater_->State();
  if (stage == stage_) return;
  stage_ = stage;
  Write(std::string("{\"type\":\"stage\",\"stage\":\"") + StageName(stage) + "\"}");
}

void ProgressPipe::Box(const std::string& text, const char* caption, BoxIcon icon) {
  NoteStage();
  Write(std::string("{\"type\":\"problem\"") + CaptionField(caption) +
        ",\"icon\":" + (icon == BoxIcon::Error ? "\"error\"" : "\"warning\"") +
        ",\"text\":" + Quoted(text) + "}");
  inner_.Box(text, caption, icon);
}

void ProgressPipe::Progress(uint64_t done, uint64_t total) {
  inner_.Progress(done, total);
  const int position = total == 0 ? kBarRange : static_cast<int>(done * kBarRange / total);
  const DWORD now = GetTickCount();
  if (position == position_) return;
  if (position != kBarRange && position_ >= 0 && now - lastProgressMs_ < kProgressIntervalMs)
    return;
  position_ = position;
  lastProgressMs_ = now;
  NoteStage();
  Write("{\"type\":\"progress\",\"position\":" + std::to_string(position) +
        ",\"range\":" + std::to_string(kBarRange) + "}");
}

void ProgressPipe::Status(const std::string& text, const std::string& english) {
  inner_.Status(text, english);
  NoteStage();
  Write("{\"type\":\"status\",\"text\":" + Quoted(text) + ",\"english\":" + Quoted(english) + "}");
}

void ProgressPipe::RunFailed() {
  inner_.RunFailed();
  NoteStage();
}

void ProgressPipe::RunOver() {
  NoteStage();
  inner_.RunOver();
}

void ProgressPipe::End(int exitCode) {
  NoteStage();
  Write("{\"type\":\"end\",\"exitCode\":" + std::to_string(exitCode) + "}");
  Held held(lock_);
  pipe_.Reset();
}
