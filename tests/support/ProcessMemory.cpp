/*
 * Reads one field from a process's status file in /proc, and resets the peak through clear_refs.
 */
#include "tests/support/ProcessMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

long StatusKiB(const char* field, const std::string& process) {
  FILE* file = fopen(("/proc/" + process + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = strlen(field);
  while (fgets(line, sizeof line, file) != nullptr) {
    // atol skips the blanks and stops at the unit: "VmHWM:  5120 kB" gives 5120.
    if (strncmp(line, field, length) == 0) value = atol(line + length);
  }
  fclose(file);
  return value;
}

long ResetPeakKiB() {
  if (FILE* file = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", file);
    fclose(file);
  }
  return StatusKiB("VmHWM:");
}
