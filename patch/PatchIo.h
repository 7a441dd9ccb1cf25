#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The handful of calls whose form differs between Windows and Linux. Each
// returns -1 (or false) on failure and leaves the reason where
// SystemErrorText finds it.
namespace patchio {

int OpenForReading(const char* path);
// Creates or truncates.
int OpenForWriting(const char* path);
// Files of 2 GiB or more are reported as a seek failure.
int32_t Seek(int fd, int32_t offset, int origin);
// On Linux a large read first maps its destination's pages in one call: the
// read is about to write them all.
int Read(int fd, void* buffer, uint32_t count);
// Maps, where the system offers one call for it, the whole pages inside
// [buffer, buffer + count), which the caller is about to write in full.
// Only advice: it changes no byte and leaves errno/the last error alone.
void PrepareDestination(void* buffer, uint32_t count);
// Reads up to `count` bytes at `offset` without using or moving the file's
// own position: one call per window of the old file. Returns the count read,
// 0 at the end of the file, -1 on failure.
int ReadAt(int fd, void* buffer, uint32_t count, int64_t offset);
// Writes all of `count` unless the system refuses; returns the count written,
// or -1 when nothing was.
int Write(int fd, const void* buffer, uint32_t count);
int Close(int fd);

// Puts `from` in place of `to`, replacing a file already there; 0 on success.
int Replace(const char* from, const char* to);
// Deletes a file; 0 on success.
int Remove(const char* path);

// Positions a stream at a 64-bit offset from its start; 0 on success.
int SeekStream(FILE* file, int64_t offset);

// Memory for the engine's buffers (and the benchmark's whole images); null
// (errno/last error set) when out of memory. No page is touched here. The
// result goes back through FreeImage.
inline void* AllocateImage(size_t size) { return malloc(size); }
inline void FreeImage(void* image) { free(image); }

// The system's text for the last failure into `text`; false (and `text`
// empty) when it has none.
bool SystemErrorText(char* text, size_t size);

// The cores this process may run on: the affinity mask where the system has
// one (taskset, start /affinity), else all of the machine's; at least 1.
int UsableCores();

}  // namespace patchio
