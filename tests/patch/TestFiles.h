#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/patch/PatchFixture.h"

// A folder of this test program's own under the system temp folder (inside
// the private prefix under Wine), removed when the program ends.
class TestFolder {
 public:
  // `name` keeps the folders of two test files in one program apart.
  explicit TestFolder(const std::string& name = "tarn-patch-tests");
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::string Path(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

// Paths are UTF-8, as the engine takes them.
void WriteFile(const std::string& path, const fixture::Bytes& bytes);
// A file of `content.size` bytes of which only the marked ones are written:
// the rest is a hole where the file system keeps them.
void WriteSparseFile(const std::string& path, const fixture::Sparse& content);
// Fails the calling test if the file cannot be read.
fixture::Bytes ReadFile(const std::string& path);

// The engine's partial files for `path` (path + "." + process + "." + count +
// ".partial") that lie beside it.
std::vector<std::string> PartialFilesBeside(const std::string& path);
