/*
 * Deletes one file below the user's application-data folder and logs the outcome. Nothing is
 * returned or recorded, so a failed deletion does not make the run fail.
 */
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "app/ProgressWindow.h"
#include "app/Updater.h"
#include "script/TargetRefusal.h"

void Updater::DeleteAppDataFile(const char* target) {
  // Checked before the path is built, because `target` is appended to it unchanged.
  if (RefuseTargetOutsideFolder(target) != nullptr) {
    g_progressWindow.Log("\r\n");
    return;
  }
  char appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) ||
      appData[0] == '\0') {
    // A path formed from no folder would begin at the root of the current drive.
    g_progressWindow.Log(
        "The application-data folder could not be found; '%.400s' was not deleted\r\n\r\n",
        target);
    return;
  }
  const std::string path = std::string(appData) + "\\Ostrell Works\\orlith\\" + target;
  // A file that is already gone is logged as "failed" too.
  const BOOL deleted = DeleteFileA(path.c_str());
  g_progressWindow.Log("Delete File '%.400s' %s\r\n\r\n", path.c_str(),
                       deleted ? "succeeded" : "failed");
}
