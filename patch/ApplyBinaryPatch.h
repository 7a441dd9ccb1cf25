#pragma once

// Rebuilds a new file from an old file and a BSDIFF40 patch.
// arguments: [0] program name (usage line only), [1] old file, [2] new file,
// [3] patch file; argumentCount must be 4. Returns 0 once the new file has been
// written completely, 1 on any failure after printing one diagnostic to stdout.
// The new path is not touched unless the whole new image could be rebuilt.
int ApplyBinaryPatch(int argumentCount, const char* const* arguments);
