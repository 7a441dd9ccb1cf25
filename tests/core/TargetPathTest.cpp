#include "core/TargetPath.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* target;
  bool inside;
};

// A target is a file below its folder, never a way out of it or a device.
const Case kCases[] = {
    {"Orlith.exe", true},
    {"data\\world.pak", true},
    {"data/maps/harbour.map", true},
    {"data\\..\\Orlith.exe", true},
    {".\\readme.txt", true},
    {"data\\\\world.pak", true},
    {"console.txt", true},   // starts like CON, is not CON
    {"COM10.cfg", true},     // only COM1 to COM9 are devices
    {"nulled\\x.txt", true},
    {"", false},
    {"..\\..\\victim.bin", false},
    {"data\\..\\..\\victim.bin", false},
    {"..", false},
    {"C:\\victim.bin", false},
    {"C:victim.bin", false},
    {"\\victim.bin", false},
    {"/victim.bin", false},
    {"\\\\server\\share\\victim.bin", false},
    {"\\\\?\\C:\\victim.bin", false},
    {"\\\\.\\PhysicalDrive0", false},
    {"readme.txt:hidden", false},
    {"CON", false},
    {"nul.txt", false},
    {"data\\aux\\x.pak", false},
    {"Com1.cfg", false},
    {"lpt9", false},
    {"CON .txt", false},
    {"conout$", false},
    {"data\\", false},
    {"data\\.", false},
    {"data\\..", false},
    {".", false},
};

TEST(TargetPathTest, OnlyFilesInsideTheFolderPass) {
  for (const Case& c : kCases) {
    const char* problem = TargetPathProblem(c.target);
    EXPECT_EQ(c.inside, problem == nullptr) << "'" << c.target << "': " << (problem ? problem : "");
  }
  EXPECT_NE(nullptr, TargetPathProblem(nullptr));
}

}  // namespace
