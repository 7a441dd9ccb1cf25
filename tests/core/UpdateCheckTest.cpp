// What the check makes of a patch file: a broken download must fail the run
// before it begins, not half-way through.
#include "core/UpdateCheck.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "core/XmlLoad.h"
#include "patch/Format.h"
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
  int32_t control = 0;
  patchformat::DecodeInteger(reinterpret_cast<const unsigned char*>(&good[8]), control);
  patchformat::EncodeInteger(control + 3, field);
  moved.replace(patchformat::kControlLengthOffset, 8, reinterpret_cast<const char*>(field), 8);
  EXPECT_EQ(CheckPatchFile(moved), damaged);

  std::string notAPatch = good;
  notAPatch[0] = 'b';
  EXPECT_EQ(CheckPatchFile(notAPatch), "The patch file 'a.patch' is not a BSDIFF40 patch");
}

}  // namespace
