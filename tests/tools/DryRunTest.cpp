// --dry-run tells the actions a pack of the same folders takes, without
// making a patch or writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/PackScratch.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

// The lines before the summary, each file's action, without its bytes.
std::string Actions(const std::string& out) {
  std::string actions;
  size_t at = 0;
  // Only text ended by a newline counts as a line; a last piece without one is left out.
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    // The summary starts with one of these two prefixes, and nothing from it on is kept.
    if (line.compare(0, 7, "Dry run") == 0 || line.compare(0, 8, "Deleted ") == 0) break;
    // Both " (120 bytes)" and " (about 120 bytes)" are cut, so an estimated size and a real one
    // leave the same text.
    actions += std::regex_replace(line, std::regex(" \\((about )?[0-9]+ bytes\\)"), "") + "\n";
  }
  return actions;
}

TEST(DryRunTest, ActionsAreThoseOfARealPackAndNothingIsWritten) {
  const fs::path root = ScratchFolder("tarn-dry-run-test");
  Write(root / "tool" / "TarnUpdater.exe", "updater bytes");
  Write(root / "tool" / "Loc.xml", "<Loc/>");
  const std::string level = GameBytes(6, 40000), revised = Revise(level);
  for (const char* release : {"1.0", "1.1", "1.2"}) {
    Write(root / release / "same.dat", "the same in every release");
    Write(root / release / "removed.txt", "gone in 1.3");
  }
  // 1.0 has one content, 1.1 and 1.2 another that shares a patch; 1.3's
  // differs from both.
  Write(root / "1.0" / "level.pak", level);
  Write(root / "1.1" / "level.pak", revised);
  Write(root / "1.2" / "level.pak", revised);
  // Revised twice, so no old release already holds this content and each of the two older ones
  // needs a patch.
  Write(root / "1.3" / "level.pak", Revise(revised));
  Write(root / "1.3" / "same.dat", "the same in every release");
  // Of the same size as in 1.2 but other bytes; new to 1.1 and 1.2 only.
  Write(root / "1.2" / "tuned.cfg", "speed=1");
  // Both texts are seven bytes long, so the size alone would not show the change. 1.0 and 1.1 lack
  // the file, which is why a copy is expected.
  Write(root / "1.3" / "tuned.cfg", "speed=2");
  Write(root / "1.1" / "dlc.pak", "dlc");
  Write(root / "1.2" / "dlc.pak", "dlc");
  // The same bytes as in 1.1 and 1.2, yet still a copy, since 1.0 has no such file.
  Write(root / "1.3" / "dlc.pak", "dlc");
  Write(root / "1.3" / "new.txt", "new in 1.3");

  std::vector<std::string> arguments;
  // The order matters: old releases first, then the new one, the output folder last.
  for (const char* folder : {"1.0", "1.1", "1.2", "1.3", "out"})
    arguments.push_back((root / folder).u8string());
  std::vector<std::string> dry = arguments, real = arguments;
  dry.insert(dry.begin(), "--dry-run");
  real.insert(real.begin(), "-v");
  // Run before the real pack, while nothing else could have made the output folder.
  const PackRun planned = RunPack(dry, root / "tool", root);
  ASSERT_EQ(0, planned.result) << planned.err;
  EXPECT_FALSE(fs::exists(root / "out"));
  // Patched is level.pak; copied are dlc.pak, new.txt and tuned.cfg. The match ends at "about ",
  // leaving the estimate itself unchecked.
  EXPECT_NE(std::string::npos, planned.out.find("Dry run for " + (root / "out").u8string() +
                                                ": 1 patched, 3 copied, 1 unchanged, 1 removed; "
                                                "about "))
      << planned.out;
  const std::string old10 = (root / "1.0").u8string(), old11 = (root / "1.1").u8string(),
                    old12 = (root / "1.2").u8string();
  // Deletions come after the new release's files, not sorted in among them.
  EXPECT_EQ("dlc.pak: copy, new\n"
            "level.pak: patch from " + old10 + "; patch from " + old11 + ", " + old12 + "\n"
            "new.txt: copy, new\n"
            "same.dat: unchanged\n"
            "tuned.cfg: copy, new\n"
            "removed.txt: delete\n",
            Actions(planned.out));

  const PackRun packed = RunPack(real, root / "tool", root);
  ASSERT_EQ(0, packed.result) << packed.err;
  EXPECT_EQ(Actions(planned.out), Actions(packed.out)) << packed.out;
  RemoveScratch(root);
}

}  // namespace
