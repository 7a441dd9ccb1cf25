#pragma once

#include <string>

// Rebuilds newPath from oldPath and the BSDIFF40 patch at patchPath.
// True once the new file has been written completely. On failure false,
// and *diagnostic (when not null) holds the diagnostic text exactly as
// tarn-patch prints it, line ends included; nothing is printed.
// The new path is not touched unless the whole new image could be rebuilt.
bool ApplyPatchFiles(const char* oldPath, const char* newPath, const char* patchPath,
                     std::string* diagnostic);
