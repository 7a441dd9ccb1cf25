/*
 * Deletes files from the game's application-data folder or its install folder. Both deletions
 * first resolve the target against its folder and go on to the file only when it lies inside. The
 * application-data one just logs its result, while the install one looks at what the path is,
 * deletes through Replacement and hands a failure back to the caller.
 */
#include "core/DeleteAction.h"

#include <string>

#include "core/InstallTarget.h"
#include "core/Replacement.h"
#include "core/Text.h"

std::string GameAppDataFolder(const std::string& appData) {
  // Joining onto an empty string would give a path from the current drive's root.
  if (appData.empty()) return std::string();
  // A drive's root ("C:\\", which the per-user setting may name) ends in its
  // separator.
  std::string folder = appData;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // "C:\" has been cut to "C:" by now, so the backslash added here is the only one between the two
  // parts.
  return folder + "\\Ostrell Works\\orlith";
}

void DeleteAppDataFile(const UpdateEnvironment& environment, const std::string& folder,
                       const char* target) {
  Reporter& log = environment.reporter;
  const ResolvedTarget file = ResolveTarget(log, folder, target);
  switch (file.outcome) {
    case ResolvedTarget::Refused:
      log.Append("\r\n");
      return;
    case ResolvedTarget::NoFolder:
      log.Log("The application-data folder could not be found; '%s' was not deleted\r\n\r\n",
              target);
      return;
    case ResolvedTarget::Inside:
      break;
  }
  FileError error;
  const bool deleted = environment.files.Delete(file.path, error);
  log.Log("Delete File '%s' %s\r\n", file.path.c_str(), deleted ? "succeeded" : "failed");
  // The system's reason is logged only for a path that leads outside; other failures just read
  // "failed".
  if (error.outside) log.Log("%s\r\n", error.text.c_str());
  log.Append("\r\n");
}

bool DeleteInstalledFile(const UpdateEnvironment& environment, const std::string& installPath,
                         const char* target, std::string& failed) {
  Reporter& log = environment.reporter;
  const ResolvedTarget file = ResolveTarget(log, installPath, target);
  switch (file.outcome) {
    case ResolvedTarget::Refused:
      log.Append("\r\n");
      // No path was resolved here, so the caller gets the target as it was passed in.
      failed = target;
      return false;
    case ResolvedTarget::NoFolder:
      log.Log("No install folder was found; '%s' was not deleted\r\n\r\n", target);
      failed = target;
      return false;
    case ResolvedTarget::Inside:
      break;
  }
  FileError error;
  switch (environment.files.Kind(file.path, error)) {
    case PathKind::Missing:
      log.Log("'%s' was already gone\r\n\r\n", file.path.c_str());
      return true;
    case PathKind::Folder:
      log.Log("'%s' is a folder and was not deleted\r\n\r\n", file.path.c_str());
      failed = file.path;
      return false;
    case PathKind::Unknown:
      // Never "already gone": a file the updater cannot even look at may well be there.
      log.Log("'%s' could not be looked up and was not deleted: %s\r\n\r\n",
              file.path.c_str(), OneLine(error.text).c_str());
      failed = file.path;
      return false;
    case PathKind::File:
      break;
  }
  Replacement replacement(environment);
  const bool deleted = replacement.DeleteWithAttempts(file.path);
  log.Append("\r\n");
  if (!deleted) {
    failed = file.path;
    // Each holder goes on its own indented line below the path, so one string carries both.
    for (const std::string& held : replacement.HeldBy()) failed += "\n  " + held;
  }
  return deleted;
}
