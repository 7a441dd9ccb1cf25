// The progress line's text, a file's share of its bytes as its packing goes,
// and the live line rewritten in place and cleared for other text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/tools/PackScratch.h"
#include "tools/pack/Progress.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

TEST(ProgressTextTest, SizesDurationsAndEstimates) {
  const struct {
    uint64_t bytes;
    const char* shown;
  } sizes[] = {
      {0, "0 bytes"},
      {10239, "10239 bytes"},
      {10240, "10.0 KiB"},
      {(uint64_t(5) << 20) + (uint64_t(1) << 19), "5.5 MiB"},
      {(uint64_t(1) << 30) - 1, "1.0 GiB"},  // never "1024.0 MiB"
      {uint64_t(4612) << 20, "4.5 GiB"},
      {uint64_t(3) << 40, "3.0 TiB"},
  };
  for (const auto& size : sizes) EXPECT_EQ(size.shown, SizeText(size.bytes)) << size.bytes;

  const struct {
    double seconds;
    const char* shown;
  } durations[] = {{0, "0:00"}, {-3, "0:00"}, {7.4, "0:07"}, {59.6, "1:00"},
                   {765, "12:45"}, {3600, "1:00:00"}, {10930, "3:02:10"}};
  for (const auto& duration : durations)
    EXPECT_EQ(duration.shown, DurationText(duration.seconds)) << duration.seconds;

  // Known once a few seconds have gone or 1 % is done, from the rate so far.
  const struct {
    uint64_t done, bytes;
    double elapsed, remaining;
  } estimates[] = {
      {0, 1000, 10, -1},     // nothing done: no rate
      {5, 1000, 1, -1},      // too soon and too little
      {10, 1000, 1, 99},     // 1 % done
      {5, 1000, 3, 597},     // a few seconds gone
      {1000, 1000, 8, 0},    // all done
      {50, 0, 5, -1},        // counts past the whole are no rate
  };
  for (const auto& estimate : estimates)
    EXPECT_DOUBLE_EQ(estimate.remaining,
                     EstimateRemaining(estimate.done, estimate.bytes, estimate.elapsed))
        << estimate.done << " of " << estimate.bytes << " in " << estimate.elapsed;

  ProgressCounts counts;
  counts.filesDone = 3;
  counts.files = 40;
  counts.bytesDone = uint64_t(1205) << 17;
  counts.bytes = uint64_t(1229) << 20;
  counts.elapsedSeconds = 12.2;
  EXPECT_EQ("3 of 40 files, 150.6 MiB of 1.2 GiB, 0:12", ProgressText(counts));
  EXPECT_EQ("{\"event\":\"progress\",\"filesDone\":3,\"files\":40,\"bytesDone\":157941760,"
            "\"bytes\":1288699904,\"elapsedSeconds\":12.2,\"remainingSeconds\":null}",
            ProgressJson(counts));
  counts.remainingSeconds = 64.2;
  EXPECT_EQ("3 of 40 files, 150.6 MiB of 1.2 GiB, 0:12, about 1:04 left", ProgressText(counts));
  EXPECT_NE(std::string::npos, ProgressJson(counts).find("\"remainingSeconds\":65}"));
}

// Two patches of a 1000-byte file, then the file shipped whole after all: a
// patch's index is 8 tenths of its part, known done from its first bytes
// matched, its matching and coding a tenth each; a whole file's part its coding;
// the file's last byte waits for the file to be done.
TEST(ProgressTextTest, AFilesBytesFollowItsParts) {
  FileProgress file;
  file.size = 1000;
  file.parts = 2;
  file.StartPart(true);
  EXPECT_EQ(0u, file.Done());
  file.make.matched = 1;
  EXPECT_NEAR(400, double(file.Done()), 1);
  file.make.matched = 1000;
  EXPECT_NEAR(450, double(file.Done()), 1);
  file.make.coded = 1200;  // the blocks are a little larger than the file
  EXPECT_NEAR(500, double(file.Done()), 1);
  file.EndPart();
  EXPECT_NEAR(500, double(file.Done()), 1);
  file.StartPart(true);
  file.make.matched = 500;
  EXPECT_NEAR(925, double(file.Done()), 1);
  file.EndPart();
  file.parts = file.partsDone + 1;
  file.StartPart(false);
  EXPECT_NEAR(666, double(file.Done()), 1);
  file.make.coded = 1000;
  EXPECT_EQ(999u, file.Done());
  file.EndPart();
  EXPECT_EQ(999u, file.Done());
}

TEST(ProgressTextTest, ALiveLineIsRewrittenAndClearedForOtherText) {
  const fs::path folder = ScratchFolder("tarn-pack-progress");
  const fs::path path = folder / "progress.txt";
  FILE* stream = fopen(path.string().c_str(), "wb");
  {
    Progress progress({ProgressStyle::kLive, stream, 5}, {11000, 1000});
    progress.FileDone(0);
    progress.Say(stream, "warning\n");
    progress.FileDone(1);
    progress.Finish();
  }
  fclose(stream);
  const std::string text = Read(path);
  RemoveScratch(folder);
  // The sampler may redraw between the steps: only the steps' own lines
  // are looked for, in order.
  const std::string first = "\r1 of 2 files, 10.7 KiB of 11.7 KiB, 0:00";
  const size_t at = text.find(first);
  ASSERT_EQ(0u, at) << text;
  const size_t wiped = text.find("\rwarning\n");
  ASSERT_NE(std::string::npos, wiped) << text;
  EXPECT_EQ(' ', text[wiped - 1]);
  const size_t second = text.find("\r2 of 2 files, 11.7 KiB of 11.7 KiB, 0:00", wiped);
  ASSERT_NE(std::string::npos, second) << text;
  // Cleared at the end: spaces over the line, the cursor back at its start.
  EXPECT_EQ('\r', text.back());
  EXPECT_EQ(std::string::npos, text.find('\n', wiped + 9)) << text;
}

}  // namespace
