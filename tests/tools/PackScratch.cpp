/*
 * Gives the packer's tests a scratch folder, made-up game content and a way to run the command and
 * see what it wrote. A test takes a folder, fills it through the writers, runs the command with
 * its streams sent to files, and compares whole trees as maps from name to content. On Windows the
 * tree functions use wide calls on extended-length paths, elsewhere std::filesystem, and both give
 * the same '/'-separated keys. The read and write helpers throw when a file cannot be opened,
 * while a damaged frame or an invalid report is recorded as a test failure.
 */
#include "tests/tools/PackScratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/tools/SchemaCheck.h"
#include "tools/pack/PackCommand.h"

#ifdef _WIN32
#include <windows.h>

#include <process.h>
// Lets ScratchFolder use one spelling on both platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include "patch/Format.h"

namespace packtest {

std::string CopiedContent(const std::filesystem::path& source, const char* compression) {
  const std::string shipped = Read(source);
  if (compression == nullptr) return shipped;
  EXPECT_STREQ("zstd", compression);
  std::string decoded;
  size_t at = 0;
  // Frames lie end to end: each turn decodes one and moves `at` on by its compressed length. An
  // empty file takes no turn and gives empty content.
  while (at < shipped.size()) {
    ZSTD_frameHeader header;
    // Only zero means a whole header was read: a positive result asks for more bytes, and an error
    // code is not zero either.
    if (ZSTD_getFrameHeader(&header, shipped.data() + at, shipped.size() - at) != 0) {
      ADD_FAILURE() << "no whole frame header at " << at << " of " << source;
      return {};
    }
    EXPECT_NE(ZSTD_CONTENTSIZE_UNKNOWN, header.frameContentSize);
    EXPECT_LE(header.windowSize, uint64_t(1) << patchformat::kZstdMaxWindowLog);
    const size_t length = ZSTD_findFrameCompressedSize(shipped.data() + at, shipped.size() - at);
    // The unknown size is tested again because EXPECT_NE goes on after failing, and that value
    // would ask for an impossible allocation below.
    if (ZSTD_isError(length) || header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
      ADD_FAILURE() << "a damaged frame at " << at << " of " << source;
      return {};
    }
    std::string frame(size_t(header.frameContentSize), '\0');
    const size_t got = ZSTD_decompress(&frame[0], frame.size(), shipped.data() + at, length);
    EXPECT_EQ(frame.size(), got);
    decoded += frame;
    at += length;
  }
  return decoded;
}


void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file << content;
  if (!file) throw std::runtime_error("could not write " + path.string());
}

std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("could not read " + path.string());
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

fs::path ScratchFolder(const std::string& stem) {
  // Goes up with each call, so a test that sets itself up again gets a new folder within the same
  // process.
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() /
                          (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  // One a run with the same process id left behind (Wine reuses them).
  RemoveScratch(folder);
  fs::create_directories(folder);
  return folder;
}

#ifdef _WIN32
namespace {

// The extended-length form of an absolute path, which the wide calls take at
// any length.
std::wstring Long(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

// Each entry of a folder (not "." or ".."): its name and whether it is a folder.
std::vector<std::pair<std::wstring, bool>> Entries(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, bool>> entries;
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) throw std::runtime_error("could not list a folder");
  // FindFirstFileW has already filled `found` with the first entry, so the body runs before the
  // next one is asked for.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..")
      entries.emplace_back(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return entries;
}

std::string Bytes(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("could not open a file");
  std::string content;
  char buffer[65536];
  // At the end of the file ReadFile succeeds with no bytes, so the loop tests the count as well as
  // the result.
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

void AddTree(const std::wstring& folder, const std::string& prefix,
             std::map<std::string, std::string>& tree) {
  for (const auto& entry : Entries(folder)) {
    const std::string name = prefix + fs::path(entry.first).u8string();
    if (entry.second)
      AddTree(folder + L"\\" + entry.first, name + "/", tree);
    else
      tree[name] = Bytes(folder + L"\\" + entry.first);
  }
}

void CopyWide(const std::wstring& from, const std::wstring& to) {
  if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("could not make a folder");
  // TRUE makes CopyFileW refuse a target that exists, so only the folders may be there already,
  // not the files.
  for (const auto& entry : Entries(from)) {
    const std::wstring source = from + L"\\" + entry.first, target = to + L"\\" + entry.first;
    if (entry.second)
      CopyWide(source, target);
    else if (!CopyFileW(source.c_str(), target.c_str(), TRUE))
      throw std::runtime_error("could not copy a file");
  }
}

void RemoveWide(const std::wstring& path, bool folder) {
  if (folder) {
    // The contents go first, as RemoveDirectoryW takes only an empty folder.
    for (const auto& entry : Entries(path)) RemoveWide(path + L"\\" + entry.first, entry.second);
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

}  // namespace

void WriteExact(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  const HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool wrote = file != INVALID_HANDLE_VALUE &&
                     WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) &&
                     written == content.size();
  // Closed before the throw below, so a failed write does not leak the handle.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!wrote) throw std::runtime_error("could not write " + path.u8string());
}

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  AddTree(Long(root), "", tree);
  return tree;
}

void CopyTree(const fs::path& from, const fs::path& to) { CopyWide(Long(from), Long(to)); }

void RemoveScratch(const fs::path& folder) {
  // A folder that is not there is no error, which ScratchFolder relies on for a fresh name.
  if (!folder.empty() && GetFileAttributesW(Long(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
    RemoveWide(Long(folder), true);
}
#else
void WriteExact(const fs::path& path, const std::string& content) { Write(path, content); }

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[entry.path().lexically_relative(root).generic_string()] = Read(entry.path());
  return tree;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

void RemoveScratch(const fs::path& folder) {
  if (!folder.empty()) fs::remove_all(folder);
}
#endif

// Bytes that look like a game file: runs of text and noise, so that a patch
// of a revised version is much smaller than the file.
std::string GameBytes(uint32_t seed, size_t size) {
  std::string bytes;
  uint32_t state = seed;
  while (bytes.size() < size) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on every platform and every run.
    state = state * 1664525u + 1013904223u;
    // The top bit picks what comes next: a line of text that compresses well, or 24 bytes of
    // noise.
    if (state >> 31) {
      bytes += "record " + std::to_string(state % 977) + " of the northern passes;";
    } else {
      for (int i = 0; i < 24; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes += static_cast<char>(state >> 24);
      }
    }
  }
  // The last run may go past the size asked for and is cut.
  bytes.resize(size);
  return bytes;
}

std::string Revise(std::string bytes) {
  // Changes the bytes at 100, 4193, 8286 and so on. XOR with a value that is not zero changes each
  // of them for certain.
  for (size_t i = 100; i < bytes.size(); i += 4093) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  // The block is 30 bytes, so 98304 bytes become 98334, a size PackTest.cpp expects in the
  // summary.
  bytes.insert(bytes.size() / 2, "a block the new version brings");
  return bytes;
}

PackRun RunPack(const std::vector<std::string>& arguments, const fs::path& toolFolder,
                const fs::path& scratch) {
  const fs::path outText = scratch / "stdout.txt", errText = scratch / "stderr.txt";
  FILE* out = fopen(outText.string().c_str(), "wb");
  FILE* err = fopen(errText.string().c_str(), "wb");
  PackEnvironment environment;
  environment.toolFolder = toolFolder.u8string();
  environment.out = out;
  environment.err = err;
  PackRun run;
  run.result = RunPackCommand(arguments, environment);
  // Closing flushes both streams, so the files are complete when read below.
  fclose(out);
  fclose(err);
  run.out = Read(outText);
  run.err = Read(errText);
  // Removed so that a test listing its folder sees only its own entries.
  fs::remove(outText);
  fs::remove(errText);
  // Every report a test makes is held to the published schema.
  for (size_t i = 0; run.result == 0 && i < arguments.size(); ++i) {
    std::string report;
    // Both spellings are followed, "--report FILE" and "--report=FILE", whose prefix is 9
    // characters long.
    if (arguments[i] == "--report" && i + 1 < arguments.size()) report = arguments[i + 1];
    else if (arguments[i].compare(0, 9, "--report=") == 0) report = arguments[i].substr(9);
    if (report.empty()) continue;
    const std::string problems = SchemaProblems(Read(fs::u8path(report)), ReportSchema());
    EXPECT_EQ("", problems) << report;
  }
  return run;
}

std::string ReportSchema() {
  std::string path = TARN_REPORT_SCHEMA;
#ifdef _WIN32
  // The source tree's path as the Windows side names it.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return Read(fs::u8path(path));
}

}  // namespace packtest
