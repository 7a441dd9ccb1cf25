// The JSON report names its tool, version and format, and the schema that
// every test's report is held to (docs/pack-report.schema.json) turns away a
// report that strays from it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "tests/tools/PackScratch.h"
#include "tests/tools/SchemaCheck.h"

namespace fs = std::filesystem;
using namespace packtest;

namespace {

// Packs one small release pair with a report, checks the report's opening lines and that it fits
// the schema, then alters it in one place at a time and expects SchemaProblems to name each fault.
// The pair yields one added, one patched and one deleted file, so the report has an entry of each
// kind for the changes to work on.
TEST(ReportSchemaTest, ReportNamesItsMakerAndStraysAreCaught) {
  const fs::path root = ScratchFolder("tarn-report-schema-test");
  Write(root / "old" / "game.bin", GameBytes(3, 30000));
  Write(root / "new" / "game.bin", Revise(GameBytes(3, 30000)));
  Write(root / "old" / "gone.txt", "gone");
  Write(root / "new" / "added.txt", "added");
  Write(root / "tool" / "TarnUpdater.exe", "updater bytes");
  Write(root / "tool" / "Loc.xml", "<Loc/>");
  const fs::path report = root / "report.json";
  const PackRun run = RunPack({"--release", "1.1", "--order", "11", "--report", report.u8string(),
                               (root / "old").u8string(), (root / "new").u8string(),
                               (root / "out").u8string()},
                              root / "tool", root);
  ASSERT_EQ(0, run.result) << run.err;
  const std::string json = Read(report), schema = ReportSchema();
  // The report and schema are already in memory, so the folder can go before the checks, and a
  // failed ASSERT below leaves nothing behind.
  RemoveScratch(root);
  EXPECT_EQ(0u, json.find("{\n  \"tool\": \"tarn-pack\",\n  \"version\": \"" + TarnVersionText() +
                          "\",\n  \"formatVersion\": 1,\n"))
      << json;
  // The unaltered report must have no problems, or those found later could not be put down to the
  // change.
  ASSERT_EQ("", SchemaProblems(json, schema));

  // Each change makes a report a pipeline could misread.
  const struct {
    // A label for the failure trace; from is replaced by to, and problem is text that the schema
    // check must then give.
    const char* change;
    const char* from;
    const char* to;
    const char* problem;
  } strays[] = {
      {"no tool", "\"tool\": \"tarn-pack\",", "", "$ lacks tool"},
      {"another format", "\"formatVersion\": 1", "\"formatVersion\": 2", "$.formatVersion"},
      {"a version of another form", "\"version\": \"", "\"version\": \"v", "$.version"},
      {"an unknown action", "\"action\": \"patch\"", "\"action\": \"bspatch\"", "$.files[1].action"},
      {"a key the schema lacks", "\"signed\": false", "\"signed\": false, \"signer\": \"x\"",
       "has signer"},
      {"a count below zero", "\"shippedBytes\": ", "\"shippedBytes\": -", "$.totals.shippedBytes"},
      {"a fraction for a count", "\"removed\": 1,", "\"removed\": 1.5,", "$.totals.removed"},
      {"a string for a number", "\"order\": 11", "\"order\": \"11\"", "$.release.order"},
      {"no JSON", "{\n", "", "does not parse"},
  };
  for (const auto& stray : strays) {
    SCOPED_TRACE(stray.change);
    std::string changed = json;
    // Only the first match is changed. The first patch action belongs to game.bin, which follows
    // added.txt, hence files[1] in the expected problem.
    const size_t at = changed.find(stray.from);
    // If the report's wording changes and from is no longer found, the test stops here, as there
    // would be nothing to replace.
    ASSERT_NE(std::string::npos, at);
    changed.replace(at, strlen(stray.from), stray.to);
    EXPECT_NE(std::string::npos, SchemaProblems(changed, schema).find(stray.problem))
        << SchemaProblems(changed, schema);
  }
}

}  // namespace
