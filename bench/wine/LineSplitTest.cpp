#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "LineSplit.h"

namespace line_split {
namespace {

struct Sent {
  int64_t at;  // ticks; the tests count in milliseconds
  std::string text;
};

// The bytes line_times.dll would write for these appends and spans.
std::string File(const std::vector<Sent>& messages, const std::vector<line_times::Span>& flushes,
                 const std::vector<line_times::Span>& waits,
                 const std::vector<line_times::Span>& closes = {}) {
  const line_times::Header header{line_times::kMagic,       uint32_t(messages.size()),
                                  uint32_t(flushes.size()), uint32_t(waits.size()),
                                  uint32_t(closes.size()),  1,
                                  1000};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const Sent& sent : messages) {
    const line_times::Message message{sent.at, uint32_t(sent.text.size())};
    bytes.append(reinterpret_cast<const char*>(&message), sizeof message);
    bytes += sent.text;
  }
  for (const auto* spans : {&flushes, &waits, &closes})
    for (const line_times::Span& span : *spans)
      bytes.append(reinterpret_cast<const char*>(&span), sizeof span);
  const line_times::CallTotal call{"CloseHandle", 7, 21};
  bytes.append(reinterpret_cast<const char*>(&call), sizeof call);
  return bytes;
}

TEST(LineSplitTest, LinesAreSplitOutOfMessagesAndBelongToTheAppendThatBeganThem) {
  const std::string bytes = File({{5, "Finding target\r\nInstall Path is 'C:\\G'\r\n"},
                                  {6, "Closing"},
                                  {7, " game\r\n"},
                                  {8, "\r\n"},
                                  {9, "Done!"}},
                                 {}, {{1, 2}}, {{3, 4}});
  const Records records = ParseRecords(bytes);
  const std::vector<std::pair<std::string, size_t>> expected = {{"Finding target", 0},
                                                                {"Install Path is 'C:\\G'", 0},
                                                                {"Closing game", 1},
                                                                {"", 3},
                                                                {"Done!", 4}};
  ASSERT_EQ(records.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records.lines[i].text, expected[i].first) << i;
    EXPECT_EQ(records.lines[i].message, expected[i].second) << i;
  }
  EXPECT_EQ(records.text, "Finding target\r\nInstall Path is 'C:\\G'\r\nClosing game\r\n\r\nDone!");
  ASSERT_EQ(records.windowCalls.size(), 1u);
  ASSERT_EQ(records.closeCalls.size(), 1u);
  EXPECT_EQ(records.closeCalls[0].begin, 3);
  ASSERT_EQ(records.calls.size(), 1u);
  EXPECT_STREQ(records.calls[0].name, "CloseHandle");
  EXPECT_EQ(records.calls[0].count, 7u);
  EXPECT_THROW(ParseRecords(bytes.substr(0, bytes.size() - 1)), std::runtime_error);
}

// A run as the updater logs it, one line per append (two where one Log call
// writes two), each append waited for from 1 ms before the window gets it to
// 2 ms after; the game takes 90 ms to close.
const std::vector<Sent> kRun = {
    {10, "Finding target\r\n"},
    {20, "Install Path is 'C:\\G'\r\n"},
    {30, "Closing game\r\n"},
    {130, "ApplyPatch big.pak big.bsdiff\r\n"},
    {140, "(CRC 0x00000001 => 0x00000002)\r\n"},
    {440, "Old Path: 'C:\\G\\big.pak'\r\n"},
    {450, "Current CRC: 0x00000001\r\n"},
    {460, "New Path: 'C:\\G\\big.pak.patched'\r\n"},
    {2460, "Patch applied, new CRC: 0x00000002 (confirmed)\r\n"},
    {2660, "DeleteFile 'C:\\G\\big.pak' succeeded\r\n"},
    {2670, "MoveFile to 'C:\\G\\big.pak' succeeded\r\n"},
    {2680, "\r\n"},
    {2690, "Source: files\\a\r\n"},
    {2700, "Dest: C:\\G\\a\r\n"},
    {2750, "Copy succeeded\r\n\r\n"},
    {2760, "Delete File 'C:\\A\\x' succeeded\r\n\r\n"},
    {2770, "Done!\r\n"},
};

// Lies wholly between "Closing game" at 30 and the next append at 130: of those 100 ms, 90 go to
// closing and 3 to the log, leaving 7 for kClosing.
const std::vector<line_times::Span> kClose = {{35, 125}};

// Appends must be at least 3 ms apart, or the spans would overlap and break what Attribute relies
// on.
std::vector<line_times::Span> Waits(const std::vector<Sent>& run) {
  std::vector<line_times::Span> waits;
  for (const Sent& sent : run) waits.push_back({sent.at - 1, sent.at + 2});
  return waits;
}

TEST(LineSplitTest, EachStepGetsTheTimeBetweenItsLinesLessTheWaitsForTheWindow) {
  const std::vector<line_times::Span> flushes = {{2470, 2570}, {2710, 2720}};
  const Split split = Attribute(ParseRecords(File(kRun, flushes, Waits(kRun), kClose)), 0);
  // Every interval but the first holds 3 ms of waiting (2 after the line
  // before it, 1 before its own).
  const struct {
    // kCopies adds up three intervals: 7 ms up to "Source: ", 7 up to "Dest: " and 47 up to "Copy
    // succeeded". kOther is seven intervals of 7 ms each.
    Part part;
    double seconds;
  } parts[] = {
      {kStartUp, 0.009},        {kClosing, 0.007}, {kOldCrc, 0.297}, {kEngineAndResultCrc, 1.997},
      {kFlushAndDelete, 0.197}, {kRename, 0.007},  {kCopies, 0.061}, {kDeletes, 0.007},
      {kOther, 0.049},
  };
  for (const auto& expected : parts)
    EXPECT_NEAR(split.seconds[expected.part], expected.seconds, 1e-9) << expected.part;
  // 1 ms before the first append plus 3 in each of the 16 later intervals; the 2 ms after "Done!"
  // fall outside the run.
  EXPECT_NEAR(split.logSeconds, 0.049, 1e-9);
  EXPECT_NEAR(split.closeSeconds, 0.090, 1e-9);
  EXPECT_NEAR(split.copyFileOps, 0.047, 1e-9);
  // This flush is still part of the 0.197 seconds above, not taken out of them.
  EXPECT_NEAR(split.flushSeconds[kFlushAndDelete], 0.100, 1e-9);
  EXPECT_NEAR(split.flushSeconds[kCopies], 0.010, 1e-9);
  EXPECT_NEAR(split.total, 2.770, 1e-9);
  // Two of the 17 appends also carry an empty line.
  EXPECT_EQ(split.lines, 19u);
  EXPECT_EQ(split.messages, 17u);
}

// The window may take a few lines per append: they share its time, and the
// wait before the append goes to the step its first line names; the game's
// closing is still known from the worker's wait for it.
TEST(LineSplitTest, LinesSharingAnAppendShareItsTime) {
  std::vector<Sent> run(kRun.begin(), kRun.begin() + 2);
  // "Closing game" is no longer the last line of its append, so no interval starts from it and
  // kClosing stays at zero. The 90 ms still reach closeSeconds through the span.
  run.push_back({130, "Closing game\r\nApplyPatch big.pak big.bsdiff\r\n"});
  run.insert(run.end(), kRun.begin() + 4, kRun.begin() + 12);
  // The 80 ms since the append at 2680 go to kCopies, as "Source: " comes first here; less 3 ms of
  // waiting that is 0.077. The delete gets nothing, and with "Dest: " and "Copy " in one append
  // there is no interval between them for copyFileOps.
  run.push_back({2760,
                 "Source: files\\a\r\nDest: C:\\G\\a\r\nCopy succeeded\r\n\r\n"
                 "Delete File 'C:\\A\\x' succeeded\r\n\r\n"});
  run.push_back({2770, "Done!\r\n"});
  const Split split = Attribute(ParseRecords(File(run, {}, Waits(run), kClose)), 0);
  EXPECT_NEAR(split.closeSeconds, 0.090, 1e-9);
  EXPECT_NEAR(split.seconds[kClosing], 0.0, 1e-9);
  EXPECT_NEAR(split.seconds[kCopies], 0.077, 1e-9);
  EXPECT_NEAR(split.seconds[kDeletes], 0.0, 1e-9);
  EXPECT_NEAR(split.copyFileOps, 0.0, 1e-9);
  EXPECT_NEAR(split.seconds[kEngineAndResultCrc], 1.997, 1e-9);
  EXPECT_NEAR(split.total, 2.770, 1e-9);
  EXPECT_EQ(split.lines, 19u);
  EXPECT_EQ(split.messages, 13u);
  EXPECT_EQ(split.mostLinesInAMessage, 6u);
  // A log that never reaches "Done!" has no end to measure to, so it throws.
  EXPECT_THROW(Attribute(ParseRecords(File({{1, "Closing game\r\n"}}, {}, {})), 0),
               std::runtime_error);
}

// Intervals are also summed by the kinds of their two lines, the names and
// numbers left out, so that thousands of actions add up step by step.
TEST(LineSplitTest, IntervalsAddUpByTheKindsOfTheirLines) {
  const struct {
    const char* line;
    const char* kind;
  } kinds[] = {
      {"ApplyPatch kernel\\a.ko patches\\kernel\\a.ko.bsdiff", "ApplyPatch"},
      {"ApplyPatch a.ko a.ko.bsdiff", "ApplyPatch"},
      {"Retrying...", "Retrying..."},
      {"(CRC 0x00000001 => 0x00000002)", "(CRC"},
      {"Old Path: 'C:\\G\\a.ko'", "Old Path"},
      {"Patch applied, new CRC: 0x00000002 (confirmed)", "Patch applied, new CRC"},
      {"MoveFile to 'C:\\G\\a.ko' succeeded", "MoveFile to"},
      {"Ready: 4019 actions", "Ready"},
      {"Checking the update", "Checking the update"},
      {"", ""},
  };
  for (const auto& expected : kinds) EXPECT_EQ(LineKind(expected.line), expected.kind) << expected.line;
  EXPECT_EQ(Between("Checking the update", "Ready: 2 actions"), kCheck);

  std::vector<Sent> run = kRun;
  // A second patch action just like the first, 10 ms after it.
  run.insert(run.end() - 1, kRun.begin() + 3, kRun.begin() + 12);
  for (size_t i = kRun.size() - 1; i + 1 < run.size(); ++i) run[i].at += 2770;
  run.back().at = run[run.size() - 2].at + 10;
  const Split split = Attribute(ParseRecords(File(run, {}, Waits(run), kClose)), 0);
  const Interval& engine = split.byKinds.at("New Path -> Patch applied, new CRC");
  EXPECT_EQ(engine.count, 2u);
  EXPECT_NEAR(engine.seconds, 2 * 1.997, 1e-9);
  EXPECT_EQ(split.byKinds.at(" -> ApplyPatch").count, 1u);
  EXPECT_EQ(split.byKinds.at("Closing game -> ApplyPatch").count, 1u);
}

}  // namespace
}  // namespace line_split
