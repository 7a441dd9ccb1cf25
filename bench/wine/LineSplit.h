#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "line_times.h"

// The whole-update benchmark's arithmetic: line_times.dll's records turned
// into log lines, and the run's time split into parts by those lines.
namespace line_split {

struct Line {
  std::string text;  // without its line break
  size_t message;    // index of the append that began it
};

struct Records {
  int64_t frequency = 1;
  std::vector<line_times::Message> messages;
  std::vector<Line> lines;
  std::vector<line_times::Span> flushes;
  std::vector<line_times::Span> windowCalls;
  std::vector<line_times::Span> closeCalls;
  std::vector<line_times::CallTotal> calls;
  std::string text;  // everything appended, in order
};

// Reads the file line_times.dll writes; throws std::runtime_error when the
// bytes are not such a file. A message may hold several lines, or end inside
// one: a line belongs to the append that began it.
Records ParseRecords(const std::string& bytes);

enum Part {
  kStartUp,
  kCheck,
  kClosing,
  kOldCrc,
  kEngineAndResultCrc,
  kFlushAndDelete,
  kRename,
  kCopies,
  kDeletes,
  kOther,
  kParts
};

// The step that runs between two log lines, told by the lines that frame it.
Part Between(const std::string& before, const std::string& after);

// What kind of line this is, without what names a file or gives a number:
// "Old Path: 'C:\G\a.pak'" is "Old Path", "(CRC 0x1 => 0x2)" is "(CRC".
std::string LineKind(const std::string& text);

// The time between two kinds of line, over a whole run.
struct Interval {
  double seconds = 0;  // the log's waits taken out, as for the parts
  size_t count = 0;
};

struct Split {
  double seconds[kParts] = {};       // each part's own time, the log's waits taken out
  double flushSeconds[kParts] = {};  // FlushFileBuffers within each part
  double logSeconds = 0;             // the worker waiting for the window
  double closeSeconds = 0;           // the worker waiting for the game to close
  double copyFileOps = 0;            // "Dest:" to "Copy ...": the copies themselves
  // By the kinds of the two lines that frame each interval, "before -> after".
  std::map<std::string, Interval> byKinds;
  double total = 0;                  // `started` to the append holding "Done!"
  size_t messages = 0, lines = 0, mostLinesInAMessage = 0;
};

// Splits the time from `started` (a tick of the same counter) to "Done!".
// The worker's waits for the window and for the game are taken out of the
// parts they fall in, as the log's share and as closing the game;
// throws std::runtime_error when no line reads "Done!".
Split Attribute(const Records& records, int64_t started);

}  // namespace line_split
