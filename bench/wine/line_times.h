#pragma once

#include <cstdint>

// What the whole-update benchmark and the hook DLL it sets agree on.
namespace line_times {

// The environment variable the benchmark gives the updater process: the file
// the DLL writes its records to when that process ends. A process without it
// (the benchmark itself, the stand-in game) records nothing.
constexpr const char kOutputVariable[] = "TARN_LINE_TIMES";
// The hook procedure's exported name (undecorated: the DLL is linked with --kill-at).
constexpr const char kCallProc[] = "LineTimesCallProc";

// The file: a header, then `messages` records of each log append, then
// `flushes` spans of FlushFileBuffers calls, then `windowCalls` spans of the
// worker's calls to windows (PostMessage, SendMessage and the like: the time
// the log costs the worker beyond its file), then `closeCalls` spans of its
// SendMessageTimeout calls (the request to the game to close). Times are
// QueryPerformanceCounter ticks, which every process on the machine shares.
// Then `calls` totals of the program's file calls from threads other than
// the main one, one per function, in the DLL's order.
constexpr uint32_t kMagic = 0x32544C54;  // "TLT2"
#pragma pack(push, 1)
struct Header {
  uint32_t magic;
  uint32_t messages;
  uint32_t flushes;
  uint32_t windowCalls;
  uint32_t closeCalls;
  uint32_t calls;
  int64_t frequency;
};
struct CallTotal {
  char name[40];  // the function's, ending in at least one zero
  uint32_t count;
  int64_t ticks;
};
// Followed by `length` bytes of the appended text.
struct Message {
  int64_t received;  // the text was written to the log file
  uint32_t length;
};
struct Span {
  int64_t begin;
  int64_t end;
};
#pragma pack(pop)

}  // namespace line_times
