#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The handful of calls whose form differs between Windows and Linux. Each
// returns -1 (or false) on failure and leaves the reason where
// SystemErrorText finds it.
namespace patchio {

// Paths are UTF-8 on both systems; on Windows each is handed to the system in
// its wide, absolute, extended-length form (platform/SystemPath.h), so no name
// is read in a code page and no length stops at 260.
int OpenForReading(const char* path);
// The same file as a buffered stream for reading; null on failure.
FILE* OpenStream(const char* path);
// Creates or truncates.
int OpenForWriting(const char* path);
// 64-bit on both systems: a file of any size the file system holds.
int64_t Seek(int fd, int64_t offset, int origin);
// On Linux a large read first maps its destination's pages in one call: the
// read is about to write them all.
int Read(int fd, void* buffer, uint32_t count);
// Maps, where the system offers one call for it, the whole pages inside
// [buffer, buffer + count), which the caller is about to write in full.
// Only advice: it changes no byte and leaves errno/the last error alone.
void PrepareDestination(void* buffer, uint32_t count);
// Reads up to `count` bytes at `offset`: one call per run of the old file's
// pages. The file's own position is left where it was on Linux and moved on
// Windows, so a descriptor read this way is read only this way. Returns the
// count read, 0 at the end of the file, -1 on failure.
int ReadAt(int fd, void* buffer, uint32_t count, int64_t offset);
// Writes all of `count` unless the system refuses; returns the count written,
// or -1 when nothing was.
int Write(int fd, const void* buffer, uint32_t count);
int Close(int fd);

// A file of the engine's own making: created new, so that nothing standing at
// its name (a link planted there) is ever opened or written through, and
// named by this process and a count, so that no other file has its name.
// `path` receives the name chosen (`base` + "." + process + "." + count +
// ".partial"). On Windows the file goes with its descriptor until it is kept:
// a process killed while writing it leaves nothing behind. -1 on failure.
int CreatePartial(const std::string& base, std::string& path);
// Closes the partial file and puts it in place of `to`, replacing a file
// already there; 0 on success. Otherwise it is gone, as by DiscardPartial.
int KeepPartial(int fd, const std::string& path, const char* to);
// Closes the partial file and removes it.
void DiscardPartial(int fd, const std::string& path);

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
