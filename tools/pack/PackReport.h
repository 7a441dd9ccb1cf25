#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack/FilePack.h"
#include "tools/pack/PackPlan.h"
#include "tools/pack/ScriptWriter.h"

// What a finished pack run tells: the summary for people on standard output
// and the JSON report for build pipelines (--report), from the same figures.
struct PackSummaryInput {
  std::string outDir, newDir;
  std::vector<std::string> oldDirs;  // oldest first
  const std::vector<PackPlan>* plans = nullptr;       // one per old release
  const std::vector<FileOutcome>* outcomes = nullptr;  // one per file of the plans
  std::vector<std::string> removed, caseRenames;       // merged over the releases
  bool keepRemoved = false;
  std::optional<ScriptRelease> release;
  bool signedPackage = false;
  double seconds = 0;
};

// Each file's decision, a line each in the plan's order, then the deletes:
// what --verbose adds.
void PrintDecisions(FILE* out, const PackSummaryInput& input);

// The summary: with one old release, as it has always been; with several,
// also each release's share of the package against a package from that
// release alone and against its changed and new files whole.
void PrintSummary(FILE* out, const PackSummaryInput& input);

// The report's own format (docs/pack-report.schema.json): grows when a key
// changes meaning or goes, so that a pipeline can tell what it reads.
constexpr int kReportFormatVersion = 1;

// The JSON report, naming the tool, its version and the format: every file with its action, the releases it brings and
// its bytes and time, the deletes, and the totals per old release.
std::string ReportJson(const PackSummaryInput& input);

// The --json lines of a file packed and of the finished run (docs/publishing.md).
std::string FileEventJson(const std::string& path, const FileOutcome& outcome);
std::string SummaryEventJson(const PackSummaryInput& input);
