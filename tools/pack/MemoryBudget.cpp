#include "tools/pack/MemoryBudget.h"

#include "tools/LargePatchFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <cstring>
#endif

uint64_t AvailableMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys
                                                      : status.ullAvailVirtual;
#else
  FILE* file = fopen("/proc/meminfo", "r");
  if (file == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (!found && fgets(line, sizeof line, file) != nullptr)
    found = sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  fclose(file);
  return found ? uint64_t(kib) * 1024 : 0;
#endif
}

uint64_t PackMemoryBudget(uint64_t coderMemory) {
  const uint64_t available = AvailableMemory();
  if (available == 0) return uint64_t(1) << 30;
  // Nothing left: each file then packs alone.
  return available / 4 * 3 > coderMemory ? available / 4 * 3 - coderMemory : 0;
}

uint64_t PackFileMemory(uint64_t oldSize, uint64_t newSize, bool patched) {
  // Copies and comparisons go a block at a time; bzip2 and the engine's
  // check take a few MiB of their own.
  constexpr uint64_t kFixed = uint64_t(16) << 20;
  // A file shipped whole is coded a 64 MiB frame at a time: the frame and
  // what it codes to.
  constexpr uint64_t kFrame = uint64_t(64) << 20;
  if (!patched) return kFixed + 2 * (newSize < kFrame ? newSize : kFrame);
  // A large old file is read in pieces: its share does not grow with the files.
  if (MadeInPieces(oldSize)) return LargePatchMemory(oldSize, patchwriter::PatchFormat::kZstd);
  return 5 * oldSize + 3 * newSize + kFixed;
}
