#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// What the tests of tarn-pack share: a scratch folder of their own, its files
// written and read whole, and the command run with its streams captured.
namespace packtest {

void Write(const std::filesystem::path& path, const std::string& content);
// The same, the name taken exactly as it is: on Windows through the
// extended-length form, which can make a name ending in a dot or a device's.
void WriteExact(const std::filesystem::path& path, const std::string& content);
std::string Read(const std::filesystem::path& path);

// What a copy action writes from its shipped file: the file itself, or with
// compression="zstd" its frames decoded, each checked to carry its content
// size and a window the updater takes (empty and a test failure if not).
std::string CopiedContent(const std::filesystem::path& source, const char* compression);

// An empty folder under the system's temporary one that no other test or
// run uses.
std::filesystem::path ScratchFolder(const std::string& stem);

// Every file under `root` by its '/'-separated UTF-8 name, with its content;
// a copy of a folder's tree; a tree removed. These three at any length of
// path: MinGW's std::filesystem cannot walk a folder past 260 characters.
std::map<std::string, std::string> Tree(const std::filesystem::path& root);
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);
void RemoveScratch(const std::filesystem::path& folder);

// Bytes that look like a game file: runs of text and noise, so that a patch
// of a revised version is much smaller than the file.
std::string GameBytes(uint32_t seed, size_t size);
// A revision of such bytes: a few bytes changed throughout, a block inserted.
std::string Revise(std::string bytes);

struct PackRun {
  int result = 0;
  std::string out, err;
};
// tarn-pack with `toolFolder` as the folder it lies in; its streams go
// through files in `scratch`, removed afterwards. A report it wrote is
// checked against docs/pack-report.schema.json (a test failure if not valid).
PackRun RunPack(const std::vector<std::string>& arguments, const std::filesystem::path& toolFolder,
                const std::filesystem::path& scratch);

// docs/pack-report.schema.json.
std::string ReportSchema();

}  // namespace packtest
