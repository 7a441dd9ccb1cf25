#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "patch/PatchWriter.h"
#include "tools/ToolOptions.h"
#include "tools/pack/ScriptWriter.h"

// What one tarn-pack run is asked to do. Paths are UTF-8, as the command
// line gave them (see tools/FileIo.h).
struct PackOptions {
  std::vector<std::string> oldDirs;  // the releases players have, oldest first
  std::string newDir, outDir;
  std::string language;                    // empty: no language element
  std::vector<std::string> deleteAppData;  // targets as the script writes them
  std::string updater, loc;                // empty: beside the tool
  // Patched files whose new version has at least this many bytes are also
  // shipped whole, for the updater to use where an installed file is neither
  // version; unset: none are.
  std::optional<uint64_t> fullFilesFrom;
  // Files of OLD_DIR that NEW_DIR lacks stay installed instead of being
  // deleted: for games whose players add files of their own.
  bool keepRemoved = false;
  // --sign: the publisher's private key file; empty for an unsigned package.
  std::string signingKey;
  // Files packed at once, at most; 0: one per core.
  unsigned jobs = 0;
  // --release NAME --order N: the release the package brings; unset: none
  // written (a warning: updaters cannot refuse the package on a newer game).
  std::optional<ScriptRelease> release;
  bool orderGiven = false;  // while the command line is read
  // --report FILE: the JSON report; empty: none.
  std::string report;
  // --format: the format of every patch; the updater tells them apart by
  // their first bytes, so the script does not say.
  patchwriter::PatchFormat format = patchwriter::PatchFormat::kZstd;
  // -q: errors alone; -v: each file's decision as well.
  Verbosity verbosity = Verbosity::kNormal;
  // --dry-run: each file's action and the package's estimated size, from the
  // folders alone; nothing written.
  bool dryRun = false;
  // --json: one JSON object per line on standard output instead of the text.
  bool json = false;
};

// Where the run reports: the summary (and with --json everything) goes to
// `out`, progress and errors to `err`.
struct PackEnvironment {
  std::string toolFolder;  // the folder tarn-pack itself lies in
  FILE* out = stdout;
  FILE* err = stderr;
  bool errIsTerminal = false;
  // Seconds between two progress lines off a terminal (or two JSON ones);
  // 0 for the usual 5 (1 with --json).
  double progressSeconds = 0;
};

// Builds the update in OUT_DIR: 0 when it is complete and every patch has been
// checked, 1 otherwise with the reason on `err` (every name the updater could
// not carry, each on a line of its own), OUT_DIR then left as it was.
int Pack(const PackOptions& options, const PackEnvironment& environment);
