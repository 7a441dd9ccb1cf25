#include "tools/pack/Progress.h"

#include "tools/ToolText.h"

void Progress::FileDone(const std::string& name, uint64_t size) {
  if (stream_ == nullptr) return;
  ++filesDone_;
  bytesDone_ += size;
  char line[128];
  const int width = snprintf(line, sizeof line, "%zu of %zu files, %llu of %llu bytes", filesDone_,
                             files_, static_cast<unsigned long long>(bytesDone_),
                             static_cast<unsigned long long>(bytes_));
  if (!terminal_) {
    PrintText(stream_, std::string(line) + ": " + name + "\n");
    return;
  }
  // Spaces wipe what a longer line before left behind.
  const size_t now = width > 0 ? size_t(width) : 0;
  fprintf(stream_, "\r%s%*s", line, int(lastWidth_ > now ? lastWidth_ - now : 0), "");
  lastWidth_ = now;
  fflush(stream_);
}

void Progress::Finish() {
  if (stream_ == nullptr) return;
  if (terminal_ && lastWidth_ > 0) fputc('\n', stream_);
  fflush(stream_);
}
