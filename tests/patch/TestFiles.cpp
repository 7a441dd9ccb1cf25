/*
 * Gives tests a temporary folder of their own and reads and writes whole files in it. Failures are
 * reported through GoogleTest, so callers get no error value.
 */
#include "tests/patch/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

TestFolder::TestFolder(const std::string& name)
    : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
  // The process id keeps runs at the same time apart; an earlier run with the same id may have
  // left files, so the folder is emptied first.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);
}

TestFolder::~TestFolder() {
  // The overload with an error code doesn't throw, and an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TestFolder::Path(const std::string& name) const { return (root_ / name).string(); }

void WriteFile(const std::string& path, const fixture::Bytes& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Returns from this function alone; the calling test goes on, marked as failed.
  ASSERT_TRUE(out.good()) << path;
}

void WriteSparseFile(const std::string& path, const fixture::Sparse& content) {
  {
    // The inner scope closes the stream, flushing its bytes before the file is resized.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    for (const auto& mark : content.bytes) {
      // Seeking past the end leaves a gap that reads as zeros.
      out.seekp(std::streamoff(mark.first));
      out.put(char(mark.second));
    }
    ASSERT_TRUE(out.good()) << path;
  }
  std::error_code error;
  std::filesystem::resize_file(std::filesystem::u8path(path), uintmax_t(content.size), error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

fixture::Bytes ReadFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return fixture::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> PartialFilesBeside(const std::string& path) {
  const std::filesystem::path file = std::filesystem::u8path(path);
  const std::string stem = file.filename().u8string() + ".";
  const std::string suffix = ".partial";
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().u8string();
    // For "new", "new.7.partial" matches, but "new.partial" doesn't: its 11 characters are not
    // more than 4 + 8.
    if (name.size() > stem.size() + suffix.size() && name.compare(0, stem.size(), stem) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(entry.path().u8string());
  }
  return found;
}
