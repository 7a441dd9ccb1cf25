#include <windows.h>

#include <string>

#include "app/ProgressWindow.h"
#include "app/Updater.h"

void Updater::CopyFileToInstall(const char* source, const char* target) {
  if (installPath.empty()) {
    // The destination would lie at the root of the current drive.
    g_progressWindow.Log("No install folder was found; '%.400s' was not copied to '%.400s'\r\n\r\n",
                         source, target);
    return;
  }
  const std::string destination = installPath + "\\" + target;
  g_progressWindow.Log("Source: %.400s\r\n", source);
  g_progressWindow.Log("Dest: %.400s\r\n", destination.c_str());
  const BOOL copied = CopyFileA(source, destination.c_str(), FALSE);
  g_progressWindow.Log("Copy %s\r\n\r\n", copied ? "succeeded" : "failed");
}
