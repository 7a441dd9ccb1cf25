// What the check makes of a patch file: a broken download must fail the run
// before it begins, not half-way through.
#include "core/UpdateCheck.h"

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <zstd.h>

#include <algorithm>
#include <string>

#include "core/Updater.h"
#include "platform/Utf8.h"
#include "core/XmlLoad.h"
#include "patch/Format.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

std::string CheckPatchFile(const std::string& patch) {
  TestRig rig;
  rig.files.Put(rig.machine.installPath + "\\a.dat", "");  // CRC 0
  rig.files.Put("a.patch", patch);
  const std::string xml =
      "<UpdaterScript><action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" "
      "oldCrc=\"0\" newCrc=\"0x1\"/></UpdaterScript>";
  TiXmlDocument script;
  ParseXmlBytes(script, xml.data(), xml.size());
  ChecksumCache checksums(rig.files);
  const CheckReport report =
      CheckUpdate(rig.environment, rig.machine.installPath, script, checksums);
  return report.problems.empty() ? "" : report.problems[0];
}

TEST(UpdateCheckTest, PatchFileMustBeWhole) {
  // A long instruction, so that the streams' padding bits vary with the cut.
  const std::string good = ScriptedEngine::PatchFile("new:" + std::string(5000, 'x') + "tail");
  EXPECT_EQ(CheckPatchFile(good), "");
  const std::string cut = "The patch file 'a.patch' is cut short";
  const std::string damaged = "The patch file 'a.patch' is damaged";
  for (size_t drop = 1; drop <= 12; ++drop)
    EXPECT_EQ(CheckPatchFile(good.substr(0, good.size() - drop)), cut) << drop;
  EXPECT_EQ(CheckPatchFile(good.substr(0, 20)), cut);
  EXPECT_EQ(CheckPatchFile(""), cut);

  std::string badStart = good;
  badStart[patchformat::kHeaderSize] = 'X';  // the control block's "BZh"
  EXPECT_EQ(CheckPatchFile(badStart), damaged);

  // The header moves the boundary between the control and the diff block.
  std::string moved = good;
  unsigned char field[patchformat::kIntegerSize];
  const int64_t control = patchformat::DecodeInteger(reinterpret_cast<const unsigned char*>(&good[8]));
  patchformat::EncodeInteger(control + 3, field);
  moved.replace(patchformat::kControlLengthOffset, 8, reinterpret_cast<const char*>(field), 8);
  EXPECT_EQ(CheckPatchFile(moved), damaged);

  std::string notAPatch = good;
  notAPatch[0] = 'b';
  EXPECT_EQ(CheckPatchFile(notAPatch), "The patch file 'a.patch' is not a BSDIFF40 or TARNZ1 patch");
}

std::string ZstdFrame(const std::string& bytes, bool checksum) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size()));
  ZSTD_freeCCtx(context);
  return frame;
}

std::string ZstdPatch(const std::string& control, const std::string& diff, const std::string& extra,
                      int64_t newSize) {
  std::string file(patchformat::kZstdMagic, sizeof patchformat::kZstdMagic);
  for (const int64_t field : {int64_t(control.size()), int64_t(diff.size()), newSize}) {
    unsigned char bytes[patchformat::kIntegerSize];
    patchformat::EncodeInteger(field, bytes);
    file.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return file + control + diff + extra;
}

// The zstd format's blocks are followed frame by frame: a cut download and a
// block that is not one whole frame are both found before anything changes.
TEST(UpdateCheckTest, ZstdPatchFileMustBeWhole) {
  // Text that zstd cannot shrink much, so the extra frame has several blocks.
  std::string text;
  for (uint32_t x = 1; text.size() < 300000; x = x * 1103515245u + 12345u) text += char('a' + (x >> 16) % 26);
  const std::string control = ZstdFrame(std::string(24, '\0'), true), diff = ZstdFrame("", false);
  const std::string good = ZstdPatch(control, diff, ZstdFrame(text, true), int64_t(text.size()));
  EXPECT_EQ(CheckPatchFile(good), "");
  EXPECT_EQ(CheckPatchFile(ZstdPatch(control, diff, ZstdFrame(text, false), int64_t(text.size()))), "");

  const std::string cut = "The patch file 'a.patch' is cut short";
  const std::string damaged = "The patch file 'a.patch' is damaged";
  for (size_t drop : {size_t(1), size_t(4), size_t(5), size_t(1000), good.size() - 40})
    EXPECT_EQ(CheckPatchFile(good.substr(0, good.size() - drop)), cut) << drop;

  std::string badStart = good;
  badStart[patchformat::kHeaderSize] = 'X';  // the control frame's magic
  std::string moved = ZstdPatch(control + "?", diff, ZstdFrame(text, true), int64_t(text.size()));
  const std::string bzip2Block = "BZh91AY&SY";
  const std::pair<const char*, std::string> broken[] = {
      {"control magic", badStart},
      {"a byte after the control frame", moved},
      {"a byte after the extra frame", good + "?"},
      {"two frames in the extra block", ZstdPatch(control, diff, ZstdFrame(text, true) + ZstdFrame("", false), 1)},
      {"a bzip2 stream under the zstd magic", ZstdPatch(control, bzip2Block, ZstdFrame("", false), 0)},
  };
  for (const auto& [name, patch] : broken) EXPECT_EQ(CheckPatchFile(patch), damaged) << name;

  // No content size in the header; then a 16 MiB window (one empty raw block).
  const std::string noContentSize = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', '\x50', '\x01', '\x00', '\x00'};
  EXPECT_EQ(CheckPatchFile(ZstdPatch(control, noContentSize, ZstdFrame("", false), 0)), damaged);
  const std::string wide = {'\x28', '\xB5', '\x2F', '\xFD', '\x40', '\x70', '\x00', '\x00', '\x01', '\x00', '\x00'};
  EXPECT_EQ(CheckPatchFile(ZstdPatch(control, diff, wide, 0)),
            "The patch file 'a.patch' needs a zstd window of 16 MiB, more than this updater allows (8 MiB)");
}

// FAT holds no file of 4 GiB or more: a result that large on such a drive
// is refused by the check, saying why, while other file systems take it.
TEST(UpdateCheckTest, FileOf4GiBOnAFatDriveIsRefused) {
  const std::string control = ZstdFrame(std::string(24, '\0'), false), empty = ZstdFrame("", false);
  const int64_t k4GiB = int64_t(1) << 32;
  const struct {
    const char* format;
    int64_t newSize;
    bool refused;
  } cases[] = {
      {"FAT32", k4GiB, true}, {"FAT", k4GiB + 1, true}, {"FAT32", k4GiB - 1, false},
      {"NTFS", k4GiB, false}, {"exFAT", 3 * k4GiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.newSize));
    TestRig rig;
    rig.files.volumeFormat = c.format;
    rig.files.Put(rig.machine.installPath + "\\a.dat", "");
    rig.files.Put("a.patch", ZstdPatch(control, empty, empty, c.newSize));
    const std::string xml =
        "<UpdaterScript><action type=\"patch\" target=\"a.dat\" patchFile=\"a.patch\" "
        "oldCrc=\"0\" newCrc=\"0x1\"/></UpdaterScript>";
    TiXmlDocument script;
    ParseXmlBytes(script, xml.data(), xml.size());
    ChecksumCache checksums(rig.files);
    const CheckReport report = CheckUpdate(rig.environment, rig.machine.installPath, script, checksums);
    const std::string expected = "'a.dat' would be " + std::to_string(c.newSize) + " bytes, but the drive of '" +
                                 rig.machine.installPath + "' is " + c.format +
                                 ", which holds no file of 4 GiB or more";
    const bool found = std::find(report.problems.begin(), report.problems.end(), expected) != report.problems.end();
    EXPECT_EQ(found, c.refused);
  }
}

// A name of a file that is not UTF-8 names no file at all: the check refuses
// it, saying which action and attribute, with its bytes escaped in the log
// and the boxes; a copy or a delete is warned about and then fails as a
// refused target does. Signed or not, and whatever the SHA-256 says.
TEST(UpdateCheckTest, NamesThatAreNotUtf8AreRefused) {
  const std::string patch = ScriptedEngine::PatchFile("new:a 1.1");
  const std::string hashes = " sha256=\"" + Sha256Of(patch) + "\" fullSha256=\"" +
                             Sha256Of("a 1.1") + "\" newSha256=\"" + Sha256Of("a 1.1") + "\"";
  // The checksums never come into it: each name is refused before them.
  const std::string patchAction = "<action type=\"patch\" oldCrc=\"0x1\" newCrc=\"0x2\"" + hashes;
  const std::string copyHash = " sha256=\"" + Sha256Of("new") + "\"";
  struct Case {
    const char* attribute;
    std::string action;
    std::string said;     // in the log
    std::string listed;   // in the warning box at the end; empty: the run stops at the check
  };
  const Case cases[] = {
      {"patch target", patchAction + " target=\"bad\xFF.dat\" patchFile=\"a.patch\"/>",
       "The patch target 'bad\\xFF.dat' was refused: it is not valid UTF-8.\r\n", ""},
      {"patchFile", patchAction + " target=\"a.dat\" patchFile=\"a\xFF.patch\"/>",
       "The patch action for 'a.dat' has a 'patchFile' that is not valid UTF-8: "
       "'a\\xFF.patch'\r\n",
       ""},
      {"fullFile",
       patchAction + " target=\"a.dat\" patchFile=\"a.patch\" fullFile=\"files\\\xC3(.dat\"/>",
       "The patch action for 'a.dat' has a 'fullFile' that is not valid UTF-8: "
       "'files\\\\xC3(.dat'\r\n",
       ""},
      {"copy target", "<action type=\"copy\" source=\"new.dat\" target=\"bad\xFF.dat\"" + copyHash + "/>",
       "Warning: The copy target 'bad\\xFF.dat' was refused: it is not valid UTF-8\r\n"
       "Ready: 1 action\r\nClosing game\r\n"
       "The target 'bad\\xFF.dat' was refused: it is not valid UTF-8\r\n\r\n",
       "bad\\xFF.dat"},
      {"copy source",
       "<action type=\"copy\" source=\"n\xE9w.dat\" target=\"new.dat\" sha256=\"00\"/>",
       "Warning: The copy to 'new.dat' has a 'source' that is not valid UTF-8: 'n\\xE9w.dat'\r\n"
       "Ready: 1 action\r\nClosing game\r\n"
       "The source 'n\\xE9w.dat' is not valid UTF-8 and was not copied to "
       "'C:\\Games\\Orlith\\new.dat'\r\n\r\n",
       "C:\\Games\\Orlith\\new.dat"},
      {"delete target", "<action type=\"delete\" folder=\"install\" target=\"old\xFF.dat\"/>",
       "Warning: The delete target 'old\\xFF.dat' was refused: it is not valid UTF-8\r\n"
       "Ready: 1 action\r\nClosing game\r\n"
       "The target 'old\\xFF.dat' was refused: it is not valid UTF-8\r\n\r\n",
       "old\\xFF.dat"},
  };
  const TestPublisher publisher(1);
  for (const Case& c : cases) {
    for (const bool signedByPublisher : {false, true}) {
      SCOPED_TRACE(std::string(c.attribute) + (signedByPublisher ? ", signed" : ""));
      TestRig rig;
      const std::string install = rig.machine.installPath;
      rig.files.Put(install + "\\a.dat", "a 1.0");
      rig.files.Put("a.patch", patch);
      rig.files.Put("files\\a.dat", "a 1.1");
      rig.files.Put("new.dat", "new");
      const std::string script = "<UpdaterScript>" + c.action + "</UpdaterScript>";
      rig.files.Put("UpdaterScript.xml", script);
      if (signedByPublisher) rig.files.Put("UpdaterScript.sig", publisher.Sign(script));
      Updater updater(rig.environment, UpdateMode::Apply, signedByPublisher ? &publisher.Key() : nullptr);
      updater.Load();
      for (int step = 0; step < 20 && !updater.RunIsOver(); ++step) updater.Step();

      const std::string& log = rig.reporter.log;
      EXPECT_NE(log.find(c.said), std::string::npos) << log;
      EXPECT_TRUE(IsValidUtf8(log)) << log;
      ASSERT_EQ(rig.reporter.boxes.size(), 1u);
      const std::string& box = rig.reporter.boxes[0].text;
      EXPECT_TRUE(IsValidUtf8(box)) << box;
      if (c.listed.empty()) {
        EXPECT_EQ(updater.State(), Failed);
        EXPECT_EQ(rig.machine.closeRequests, 0);
        EXPECT_NE(log.find(c.said.substr(0, c.said.size() - 2)), std::string::npos) << log;
      } else {
        EXPECT_EQ(updater.State(), Finished);
        EXPECT_NE(box.find("\n" + c.listed + "\n"), std::string::npos) << box;
      }
      EXPECT_TRUE(rig.files.operations.empty()) << rig.files.operations[0];
      EXPECT_EQ(rig.files.Content(install + "\\a.dat"), "a 1.0");
    }
  }
}

// An application-data delete has no check before it: its refusal at the run
// is the one that keeps the bytes out of the log.
TEST(UpdateCheckTest, AnAppDataTargetThatIsNotUtf8IsRefusedAsItRuns) {
  TestRig rig;
  rig.files.Put("UpdaterScript.xml",
                "<UpdaterScript><action type=\"delete\" folder=\"appdata\" "
                "target=\"cache\\\xF0\x9F\x8E.bin\"/></UpdaterScript>");
  Updater updater(rig.environment);
  updater.Load();
  for (int step = 0; step < 20 && !updater.RunIsOver(); ++step) updater.Step();
  EXPECT_EQ(updater.State(), Finished);
  EXPECT_NE(rig.reporter.log.find("The target 'cache\\\\xF0\\x9F\\x8E.bin' was refused: it is "
                                  "not valid UTF-8\r\n\r\nDone!"),
            std::string::npos)
      << rig.reporter.log;
  EXPECT_TRUE(rig.files.operations.empty());
}

}  // namespace
