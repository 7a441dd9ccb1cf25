#include "app/ProgressWindow.h"
#include "app/Updater.h"

bool Updater::ApplyPatch(const char* target, const char*, uint32_t, uint32_t) {
  g_progressWindow.Log("Patching is not available yet; '%.400s' was not patched\r\n\r\n", target);
  return false;
}
