// A process that shuts down its worker the way the updater does, for
// ShutdownTest: `shutdown_probe <marker file> stuck|idle`. A global object
// writes the marker as it is destroyed, which shows whether the process
// returned into its destructors.
#include <windows.h>

#include <tinyxml.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/Platform.h"
#include "app/Updater.h"
#include "app/Worker.h"

namespace {

std::string g_marker;

struct DestructorWitness {
  ~DestructorWitness() {
    if (FILE* file = std::fopen(g_marker.c_str(), "wb")) std::fclose(file);
  }
} g_witness;

// A step that never returns, as a worker caught in a call that hangs would.
BOOL WINAPI NeverAnswers() {
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

int main(int argumentCount, char** arguments) {
  if (argumentCount != 3) return 2;
  g_marker = arguments[1];
  const bool stuck = std::string(arguments[2]) == "stuck";
  if (stuck) {
    g_platform.isUserAnAdmin = NeverAnswers;
    g_updater.script = std::make_unique<TiXmlDocument>();
    g_updater.state = FindingTarget;
  } else {
    g_updater.state = Finished;
  }
  Worker worker;
  if (!worker.Start()) return 3;
  Sleep(200);
  worker.Stop(500);
  return stuck ? 4 : 0;
}
