// A process that shuts down its worker the way the updater does, for
// ShutdownTest: `shutdown_probe <marker file> stuck|idle`. A global object
// writes the marker as it is destroyed, which shows whether the process
// returned into its destructors.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/Updater.h"
#include "tests/support/TestRig.h"
#include "win32/Worker.h"

namespace {

std::string g_marker;

struct DestructorWitness {
  ~DestructorWitness() {
    if (FILE* file = std::fopen(g_marker.c_str(), "wb")) std::fclose(file);
  }
} g_witness;

// A step that never returns, as a worker caught in a call that hangs would.
class HangingMachine : public FakeMachine {
 public:
  bool IsUserAnAdmin() override {
    Sleep(INFINITE);
    return true;
  }
};

}  // namespace

int main(int argumentCount, char** arguments) {
  if (argumentCount != 3) return 2;
  g_marker = arguments[1];
  const bool stuck = std::string(arguments[2]) == "stuck";
  TestRig rig;
  HangingMachine hanging;
  UpdateEnvironment environment{rig.files, rig.reporter, hanging, rig.engine};
  rig.files.Put("UpdaterScript.xml", "<UpdaterScript/>");
  Updater updater(stuck ? environment : rig.environment);
  updater.Load();
  if (!stuck) {
    while (!updater.RunIsOver()) updater.Step();
  }
  Worker worker(updater);
  if (!worker.Start()) return 3;
  Sleep(200);
  worker.Stop(500);
  return stuck ? 4 : 0;
}
