#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "files done of files, bytes done of bytes" on one line rewritten in place
// when the stream is a terminal, and as one plain line per file otherwise (a
// log or a build system's output keeps every step); none on a null stream.
class Progress {
 public:
  Progress(FILE* stream, bool terminal, size_t files, uint64_t bytes)
      : stream_(stream), terminal_(terminal), files_(files), bytes_(bytes) {}
  // `name` as it is to be shown.
  void FileDone(const std::string& name, uint64_t size);
  // Ends the rewritten line so that what follows starts on a line of its own.
  void Finish();

 private:
  FILE* stream_;
  bool terminal_;
  size_t files_;
  uint64_t bytes_;
  size_t filesDone_ = 0;
  uint64_t bytesDone_ = 0;
  size_t lastWidth_ = 0;
};
