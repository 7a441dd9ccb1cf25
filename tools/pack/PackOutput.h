#pragma once

#include <string>

// The output folder is built as a hidden sibling of OUT_DIR and renamed into
// place only once everything in it has been written and checked, so OUT_DIR
// never holds a half-made update. Until Commit succeeds, the destructor
// removes the sibling with all it holds. Paths as tools/FileIo.h takes them.
class PackOutput {
 public:
  PackOutput() = default;
  ~PackOutput();
  PackOutput(const PackOutput&) = delete;
  PackOutput& operator=(const PackOutput&) = delete;

  // OUT_DIR (absolute) must be absent or an empty folder, and its parent must exist.
  bool Create(const std::string& outDir, std::string& error);
  // Where a file of the update goes ('/'-separated `relative`), its folders
  // made. Files are packed on several threads at once: this may be too.
  bool PathFor(const std::string& relative, std::string& path, std::string& error);
  // A scratch file inside the sibling (for checking patches), gone with it;
  // one for each job packing files at once.
  std::string Scratch(unsigned job) const;
  bool Commit(std::string& error);

 private:
  std::string outDir_;
  std::string staging_;
  bool committed_ = false;
};
