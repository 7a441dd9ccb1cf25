/*
 * Reads the recorded bytes front to back into messages, log lines and time spans, then charges the
 * time between successive messages to the step their lines frame. Parsing joins text across
 * messages and notes which message began each line. Attribution walks the messages in order,
 * carrying the last line seen and one cursor per span list, so messages and spans must both be in
 * time order. Malformed bytes, or a log without its closing line, end in an exception.
 */
#include "LineSplit.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace line_split {

namespace {

// Copies the bytes out, since message texts of any length leave later records unaligned; T must be
// trivially copyable. `at` never passes the end, so the subtraction in the size test cannot wrap.
template <typename T>
T Take(const std::string& bytes, size_t& at) {
  T value;
  if (bytes.size() - at < sizeof value) throw std::runtime_error("the records are cut short");
  std::memcpy(&value, bytes.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// How many ticks of [from, to) the sorted, disjoint spans cover; `cursor`
// moves on through them as the intervals do.
int64_t Covered(const std::vector<line_times::Span>& spans, size_t& cursor, int64_t from,
                int64_t to) {
  while (cursor < spans.size() && spans[cursor].end <= from) ++cursor;
  int64_t covered = 0;
  // A separate index leaves the cursor on a span that reaches past `to`, as the next interval
  // needs its rest: the span 29 to 32 gives 1 tick to [20, 30) and 2 to [30, 130).
  for (size_t i = cursor; i < spans.size() && spans[i].begin < to; ++i)
    covered += std::min(to, spans[i].end) - std::max(from, spans[i].begin);
  return covered;
}

}  // namespace

Records ParseRecords(const std::string& bytes) {
  size_t at = 0;
  const auto header = Take<line_times::Header>(bytes, at);
  // Attribute divides by the frequency, so zero must not get through.
  if (header.magic != line_times::kMagic || header.frequency <= 0)
    throw std::runtime_error("not a file of line_times.dll");
  Records records;
  records.frequency = header.frequency;
  std::string pending;  // a line not ended yet
  bool open = false;
  size_t began = 0;
  for (uint32_t i = 0; i < header.messages; ++i) {
    const auto message = Take<line_times::Message>(bytes, at);
    // Tested by hand because substr would quietly return a shorter text.
    if (bytes.size() - at < message.length) throw std::runtime_error("the records are cut short");
    const std::string text = bytes.substr(at, message.length);
    at += message.length;
    records.messages.push_back(message);
    records.text += text;
    // `pending`, `open` and `began` outlive the message: "Closing" in message 1 and " game\r\n" in
    // message 2 make one line that belongs to message 1. A bare "\r\n" makes an empty line.
    for (size_t from = 0; from < text.size();) {
      if (!open) open = true, began = i;
      const size_t end = text.find("\r\n", from);
      pending += text.substr(from, end == std::string::npos ? std::string::npos : end - from);
      if (end == std::string::npos) break;
      records.lines.push_back({pending, began});
      pending.clear();
      open = false;
      from = end + 2;
    }
  }
  // The log may stop without a line break, and its last line still counts.
  if (open) records.lines.push_back({pending, began});
  for (uint32_t i = 0; i < header.flushes; ++i)
    records.flushes.push_back(Take<line_times::Span>(bytes, at));
  for (uint32_t i = 0; i < header.windowCalls; ++i)
    records.windowCalls.push_back(Take<line_times::Span>(bytes, at));
  for (uint32_t i = 0; i < header.closeCalls; ++i)
    records.closeCalls.push_back(Take<line_times::Span>(bytes, at));
  for (uint32_t i = 0; i < header.calls; ++i) {
    records.calls.push_back(Take<line_times::CallTotal>(bytes, at));
    // Ends the name within its array, whatever bytes the file held, so it can be read as a C
    // string.
    records.calls.back().name[sizeof records.calls.back().name - 1] = '\0';
  }
  return records;
}

// As the updater logs them: the old file's checksum, for one, is taken
// between the "(CRC ...)" line and "Old Path", the flush and the delete of
// the target before "DeleteFile ... succeeded". Whole copy and delete actions
// count as copies and deletes, reading the action from the script included.
Part Between(const std::string& before, const std::string& after) {
  if (before == "Checking the update") return kCheck;
  if (before == "Closing game") return kClosing;
  if (StartsWith(after, "Source: ") || StartsWith(after, "Dest: ") || StartsWith(after, "Copy "))
    return kCopies;
  // The space matters: "Delete File '" comes from a delete action, "DeleteFile '" from a step of
  // patching.
  if (StartsWith(after, "Delete File '")) return kDeletes;
  if (StartsWith(before, "(CRC ") && StartsWith(after, "Old Path: ")) return kOldCrc;
  if (StartsWith(before, "New Path: ") && StartsWith(after, "Patch applied"))
    return kEngineAndResultCrc;
  if (StartsWith(before, "Patch applied") && StartsWith(after, "DeleteFile '"))
    return kFlushAndDelete;
  if (StartsWith(before, "DeleteFile '") && StartsWith(after, "MoveFile to '")) return kRename;
  return kOther;
}

std::string LineKind(const std::string& text) {
  std::string kind;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // A word ending in ':' ends the kind ("Old Path:"); one holding a
    // quote, a path, a number or a file's extension is no part of it.
    size_t stop = word.find_first_of(":'\\0123456789");
    // A dot followed by another character than a dot marks an extension: "a.ko" ends the kind,
    // while "Retrying..." stays whole. With no other stop found, `stop` is npos, which is greater
    // than any position.
    const size_t dot = word.find('.');
    if (dot != std::string::npos && dot + 1 < word.size() && word[dot + 1] != '.' && dot < stop)
      stop = dot;
    // In "Patch applied, new CRC: 0x2" the word "CRC:" stops at its colon and is kept as "CRC",
    // then the loop ends. A word stopped by anything else is dropped whole.
    const bool kept = stop == std::string::npos || (word[stop] == ':' && stop > 0);
    if (kept) kind += (kind.empty() ? "" : " ") + word.substr(0, stop);
    if (stop != std::string::npos) break;
    at = end + 1;
  }
  return kind;
}

Split Attribute(const Records& records, int64_t started) {
  const auto done = std::find_if(records.lines.begin(), records.lines.end(),
                                 [](const Line& line) { return line.text == "Done!"; });
  if (done == records.lines.end()) throw std::runtime_error("no \"Done!\" in the records");
  const size_t last = done->message;
  // SIZE_MAX marks a message in which no line begins.
  std::vector<size_t> firstLine(last + 1, SIZE_MAX), lastLine(last + 1, SIZE_MAX),
      count(last + 1, 0);
  Split split;
  // Lines are stored in the order of their messages, so the loop can end at the first one past
  // "Done!".
  for (size_t i = 0; i < records.lines.size() && records.lines[i].message <= last; ++i) {
    const size_t m = records.lines[i].message;
    if (firstLine[m] == SIZE_MAX) firstLine[m] = i;
    lastLine[m] = i;
    ++count[m];
    ++split.lines;
  }
  split.messages = last + 1;
  split.mostLinesInAMessage = *std::max_element(count.begin(), count.end());

  const double tick = 1.0 / double(records.frequency);
  size_t flushCursor = 0, callCursor = 0, closeCursor = 0;
  std::string before;  // the last line before the interval
  for (size_t m = 0; m <= last; ++m) {
    // The intervals join end to end from `started`, so the parts, the log's waits and the closing
    // waits add up to the total.
    const int64_t from = m == 0 ? started : records.messages[m - 1].received;
    const int64_t to = records.messages[m].received;
    // A message that only ends an earlier line frames nothing new.
    const std::string& after = firstLine[m] == SIZE_MAX ? before : records.lines[firstLine[m]].text;
    const Part part = m == 0 ? kStartUp : Between(before, after);
    const int64_t waited = Covered(records.windowCalls, callCursor, from, to);
    const int64_t closing = Covered(records.closeCalls, closeCursor, from, to);
    // With "Closing game" received at 30 ms and the next message at 130, 3 ms of window waits and
    // 90 of closing leave 7 ms. The window and closing spans must not overlap each other, or
    // shared time would come off twice.
    const double own = double(to - from - waited - closing) * tick;
    split.logSeconds += double(waited) * tick;
    split.closeSeconds += double(closing) * tick;
    split.seconds[part] += own;
    // Flush time is not taken out of the part's own seconds; it is a share of them.
    split.flushSeconds[part] += double(Covered(records.flushes, flushCursor, from, to)) * tick;
    if (part == kCopies && StartsWith(before, "Dest: ") && StartsWith(after, "Copy "))
      split.copyFileOps += own;
    if (m > 0) {
      Interval& interval = split.byKinds[LineKind(before) + " -> " + LineKind(after)];
      interval.seconds += own;
      ++interval.count;
    }
    // Must come last, as `after` may refer to `before` itself. A message that begins no line
    // leaves the earlier one in place.
    if (lastLine[m] != SIZE_MAX) before = records.lines[lastLine[m]].text;
  }
  split.total = double(records.messages[last].received - started) * tick;
  return split;
}

}  // namespace line_split
