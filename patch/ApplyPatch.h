#pragma once

#include <string>

// Rebuilds newPath from oldPath and the BSDIFF40 patch at patchPath.
// True once the new file has been written completely. On failure false,
// and *diagnostic (when not null) holds the diagnostic text exactly as
// tarn-patch prints it, line ends included; nothing is printed.
// The new file is written as it is rebuilt into newPath + ".partial", which
// takes the new path's place (replacing any file there) only once all of it
// is written; on failure it is removed, and the new path is not touched.
// newPath may be oldPath. Memory stays a few MiB whatever the files' sizes.
bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnostic);
