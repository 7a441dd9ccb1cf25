#pragma once

#include <string>

// Linux only: what /proc says of a process's memory, for the tests and the
// benchmark that hold the engine to its bound.

// A "VmHWM:"-style field of /proc/<process>/status, in KiB; -1 when absent.
long StatusKiB(const char* field, const std::string& process = "self");

// Resets this process's peak resident size to what it holds now, and returns
// that: a forked child starts with its parent's peak.
long ResetPeakKiB();
