// The command line a launcher gives: each switch, and every line refused.
#include "core/LaunchOptions.h"

#include <gtest/gtest.h>

namespace {

// Each row gives a whole command line and the full result expected from it, for refused lines too.
// In the refused rows check, pipe and wait are back at their defaults even when the switch was
// valid the first time: '/wait 1 /wait 2' gives 0 and '/check /check' gives false. Quiet is the
// exception and survives a refusal: '/quiet /QUIET' and '/progress /quiet' are both refused with
// quiet still true.
TEST(LaunchOptionsTest, TakesEachSwitchAndRefusesTheRest) {
  struct Case {
    // The line begins with the program's own name, so a switch can come no earlier than the second
    // word.
    const char* line;
    bool taken;
    bool check, quiet;
    const char* pipe;
    // 0 stands for no process given. It cannot be mistaken for a value, since '/wait 0' is
    // refused. The largest number taken is 4294967295, the most 32 bits hold; 4294967296 is
    // refused rather than wrapped round to 0.
    uint32_t wait;
  } const cases[] = {
      {"TarnUpdater.exe", true, false, false, "", 0},
      {"\"C:\\Games\\Tarn Updater.exe\"   ", true, false, false, "", 0},
      {"TarnUpdater.exe /check", true, true, false, "", 0},
      {"TarnUpdater.exe /CHECK /Quiet", true, true, true, "", 0},
      {"x /quiet /progress \\\\.\\pipe\\orlith-42 /wait 1234", true, false, true,
       "\\\\.\\pipe\\orlith-42", 1234},
      {"x /progress \"\\\\.\\PIPE\\a b\"", true, false, false, "\\\\.\\PIPE\\a b", 0},
      {"x /wait 4294967295", true, false, false, "", 4294967295u},
      // The program's own name is never a switch, whatever it holds.
      {"\"C:\\a /quiet\\TarnUpdater.exe\"", true, false, false, "", 0},
      // Unknown, or said another way: a run the launcher did not mean.
      {"x /repair", false, false, false, "", 0},
      {"x -quiet", false, false, false, "", 0},
      {"x /quiet=1", false, false, false, "", 0},
      {"x quiet", false, false, false, "", 0},
      {"x \"\"", false, false, false, "", 0},
      // Repeated.
      {"x /quiet /QUIET", false, false, true, "", 0},
      {"x /wait 1 /wait 2", false, false, false, "", 0},
      {"x /check /check", false, false, false, "", 0},
      // A value missing, or not a local pipe.
      {"x /progress", false, false, false, "", 0},
      {"x /progress /quiet", false, false, true, "", 0},
      {"x /progress C:\\Windows\\win.ini", false, false, false, "", 0},
      {"x /progress \\\\server\\pipe\\x", false, false, false, "", 0},
      {"x /progress \\\\?\\pipe\\x", false, false, false, "", 0},
      {"x /progress \\\\.\\pipe\\", false, false, false, "", 0},
      {"x /progress \\\\.\\pipe\\a\\..\\..\\C:\\x", false, false, false, "", 0},
      {"x /progress \\\\.\\pipe\\a/b", false, false, false, "", 0},
      {"x /progress \\\\.\\c:\\x", false, false, false, "", 0},
      {"x /progress \\\\.\\pipe", false, false, false, "", 0},
      // No process, or not a number.
      {"x /wait", false, false, false, "", 0},
      {"x /wait 0", false, false, false, "", 0},
      {"x /wait -5", false, false, false, "", 0},
      {"x /wait 12a", false, false, false, "", 0},
      {"x /wait 4294967296", false, false, false, "", 0},
      {"x /wait 0x10", false, false, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LaunchOptions options = ParseLaunchOptions(c.line);
    // An empty refusal is the one sign that a line was taken, so the text is printed when a row
    // goes the wrong way.
    EXPECT_EQ(options.refusal.empty(), c.taken) << options.refusal;
    EXPECT_EQ(options.check, c.check);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.progressPipe, c.pipe);
    EXPECT_EQ(options.waitProcess, c.wait);
  }
}

TEST(LaunchOptionsTest, TheRefusalNamesWhatWasWrong) {
  EXPECT_EQ(ParseLaunchOptions("x /repair").refusal, "The updater does not take '/repair'.");
  // The switch is quoted as it was typed the second time, '/WAIT', although the two are matched
  // without regard to case.
  EXPECT_EQ(ParseLaunchOptions("x /wait 1 /WAIT 2").refusal, "'/WAIT' is given more than once.");
  EXPECT_EQ(ParseLaunchOptions("x /wait").refusal, "'/wait' needs a value after it.");
  EXPECT_EQ(ParseLaunchOptions("x /progress C:\\x").refusal,
            "'C:\\x' is not a pipe on this computer (\\\\.\\pipe\\NAME).");
}

}  // namespace
