// A whole file shipped as zstd frames is decoded as it is copied; a source
// that is no such frames stops the run in the check, before any change.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

#include "core/Text.h"
#include "core/Updater.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

const std::string kDestination = "data\\world.pak";

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Text that zstd shrinks only a little, so that a frame has several blocks.
std::string Content(size_t size, uint32_t seed) {
  std::string text;
  for (uint32_t x = seed; text.size() < size; x = x * 1103515245u + 12345u) text += char('a' + (x >> 16) % 26);
  return text;
}

std::string Frame(const std::string& bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size()));
  ZSTD_freeCCtx(context);
  return frame;
}

struct Outcome {
  UpdateState state;
  std::string log;
  bool changed;
  std::string installed;  // the destination's content afterwards
  std::string problem;    // the box's text when the check stopped the run
};

// `attributes` follow the copy's source and target; with a publisher, the
// updater carries its key and the script is signed.
Outcome Play(const std::string& shipped, const std::string& attributes, uint64_t freeBytes = UINT64_MAX,
             const TestPublisher* publisher = nullptr) {
  TestRig rig;
  const std::string destination = rig.machine.installPath + "\\" + kDestination;
  rig.files.AddFolder(rig.machine.installPath + "\\data");
  rig.files.Put(destination, "old world");
  rig.files.Put("Loc.xml", "<loctab/>");
  rig.files.Put("files\\world.pak.zst", shipped);
  const std::string script = "<UpdaterScript><action type=\"copy\" source=\"files\\world.pak.zst\" "
                             "target=\"data\\world.pak\" " + attributes + "/></UpdaterScript>";
  rig.files.Put("UpdaterScript.xml", script);
  if (publisher != nullptr) rig.files.Put("UpdaterScript.sig", publisher->Sign(script));
  rig.files.freeBytes = freeBytes;
  rig.files.operations.clear();
  Updater updater(rig.environment, UpdateMode::Apply, publisher != nullptr ? &publisher->Key() : nullptr);
  updater.Load();
  for (int step = 0; step < 1000 && !updater.RunIsOver(); ++step) updater.Step();
  Outcome run{updater.State(), rig.reporter.log, false, rig.files.Content(destination), ""};
  for (const std::string& operation : rig.files.operations) {
    if (operation.rfind("create ", 0) == 0 || operation.rfind("move", 0) == 0) run.changed = true;
  }
  if (!rig.reporter.boxes.empty()) run.problem = rig.reporter.boxes[0].text;
  return run;
}

std::string Compressed(const std::string& content) {
  return Format("crc=\"0x%.8x\" compression=\"zstd\"", Crc(content));
}

}  // namespace

// Two frames, the second beginning inside a piece the first ended in: the
// game gets the decoded bytes, checked against the CRC of those.
TEST(CompressedCopyTest, DecodesWhileItCopies) {
  const std::string first = Content(300000, 1), second = Content(70000, 2);
  const Outcome run = Play(Frame(first) + Frame(second), Compressed(first + second));
  EXPECT_EQ(run.state, Finished) << run.log;
  EXPECT_EQ(run.installed, first + second);
  EXPECT_NE(run.log.find("Copy succeeded"), std::string::npos) << run.log;
}

// A source that is not whole frames of a window the decoder takes, and a
// coding this updater does not know: refused by the check, nothing changed.
TEST(CompressedCopyTest, BrokenOrUnknownSourceIsRefusedBeforeAnyChange) {
  const std::string content = Content(300000, 3);
  const std::string good = Frame(content);
  const std::string cut = "The copy source 'files\\world.pak.zst' is cut short";
  const std::string damaged = "The copy source 'files\\world.pak.zst' is damaged";
  struct Case {
    const char* name;
    std::string shipped, attributes, problem;
  } const cases[] = {
      {"cut in its last block", good.substr(0, good.size() - 5), Compressed(content), cut},
      {"cut inside a block header", good.substr(0, 16), Compressed(content), cut},
      {"empty", "", Compressed(content), cut},
      {"no zstd magic", "not a frame" + good, Compressed(content), damaged},
      {"garbage after a frame", good + "garbage!", Compressed(content), damaged},
      // An empty frame whose header asks for 16 MiB.
      {"a window of 16 MiB", {'\x28', '\xB5', '\x2F', '\xFD', '\x40', '\x70', '\x00', '\x00', '\x01', '\x00', '\x00'},
       Compressed(""),
       "The copy source 'files\\world.pak.zst' needs a zstd window of 16 MiB, more than this updater allows (8 MiB)"},
      {"coded as xz", good, Format("crc=\"0x%.8x\" compression=\"xz\"", Crc(content)),
       "'files\\world.pak.zst' is compressed as 'xz', which this updater cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Play(c.shipped, c.attributes);
    EXPECT_EQ(run.state, Failed);
    EXPECT_FALSE(run.changed);
    EXPECT_TRUE(run.installed == "old world");
    // The log says what the check found; the box names the file in the
    // player's words.
    EXPECT_NE(run.log.find(c.problem + "\r\n"), std::string::npos) << run.log;
    EXPECT_NE(run.problem.find("files\\world.pak.zst"), std::string::npos) << run.problem;
  }
}

// The check counts the decoded size on the disk: what the copy writes, not
// the few bytes shipped.
TEST(CompressedCopyTest, FreeSpaceCountsTheDecodedSize) {
  const std::string content(4 << 20, 'x');
  const std::string shipped = Frame(content);
  ASSERT_LT(shipped.size(), 4096u);
  const Outcome run = Play(shipped, Compressed(content), 1 << 20);
  EXPECT_EQ(run.state, Failed);
  EXPECT_FALSE(run.changed);
  EXPECT_NE(run.problem.find("There is not enough free space"), std::string::npos) << run.problem;
}

// Frames whose headers are sound but whose decoded bytes are not the file
// the script names, or which the decoder finds damaged as it goes: the copy
// fails and the old file stays.
TEST(CompressedCopyTest, DecodedContentThatIsNotTheFileIsNotInstalled) {
  const std::string content = Content(300000, 4);
  std::string flipped = Frame(content);
  flipped[flipped.size() / 2] ^= 0x55;
  const struct {
    std::string shipped, attributes, logged;
  } cases[] = {
      {Frame(content), Compressed(content + "!"), "The copy has a CRC of"},
      {flipped, Compressed(content), "Copy failed"},
  };
  for (const auto& c : cases) {
    const Outcome run = Play(c.shipped, c.attributes);
    EXPECT_TRUE(run.installed == "old world");
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
  }
}

// An updater that knows no `compression` attribute reads the action as a
// plain copy of the shipped bytes: their CRC is not the decoded file's, so
// the check warns and the copy fails, and the coded bytes never land in the
// game. (Signed, the shipped file's SHA-256 is not `sha256` either, and the
// run is refused.) The same action without the attribute shows it.
TEST(CompressedCopyTest, AnUpdaterThatCannotDecodeNeverInstallsTheCodedBytes) {
  const std::string content = Content(300000, 5);
  const Outcome run = Play(Frame(content), Format("crc=\"0x%.8x\"", Crc(content)));
  EXPECT_TRUE(run.installed == "old world");
  EXPECT_NE(run.log.find("The copy has a CRC of"), std::string::npos) << run.log;
}

// Signed: the shipped bytes are held and hashed against packedSha256 before
// any change, the decoded ones against sha256 before they replace anything.
// An updater that ignores `compression` hashes the shipped bytes against
// sha256, the decoded file's, and refuses the run.
TEST(CompressedCopyTest, SignedCopyChecksBothHashes) {
  const TestPublisher publisher(1);
  const std::string content = Content(200000, 6), shipped = Frame(content);
  const std::string crc = Format("crc=\"0x%.8x\"", Crc(content));
  const auto hashes = [&](const std::string& decoded, const std::string& packed) {
    return crc + " compression=\"zstd\" sha256=\"" + Sha256Of(decoded) + "\"" +
           (packed.empty() ? "" : " packedSha256=\"" + Sha256Of(packed) + "\"");
  };
  const struct {
    const char* name;
    std::string attributes;
    bool installed, changed;
    std::string said;  // in the box or the log
  } cases[] = {
      {"both hashes right", hashes(content, shipped), true, true, "Copy succeeded"},
      {"the shipped file of another hash", hashes(content, shipped + "x"), false, false,
       "is not the file the publisher shipped"},
      {"no packedSha256", hashes(content, ""), false, false, "has no SHA-256 in the signed script"},
      {"the decoded file of another hash", hashes(content + "x", shipped), false, true,
       "The decoded copy has a SHA-256 of"},
      {"read as a plain copy", crc + " sha256=\"" + Sha256Of(content) + "\"", false, false,
       "is not the file the publisher shipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Play(shipped, c.attributes, UINT64_MAX, &publisher);
    EXPECT_EQ(run.installed == content, c.installed);
    EXPECT_EQ(run.changed, c.changed);
    EXPECT_NE((run.problem + run.log).find(c.said), std::string::npos) << run.problem << run.log;
  }
}
