#include "core/DeleteAction.h"

#include <string>

#include "core/InstallTarget.h"

void DeleteAppDataFile(const UpdateEnvironment& environment, const char* target) {
  Reporter& log = environment.reporter;
  std::string folder;
  if (environment.machine.AppDataFolder(folder) && !folder.empty())
    folder += "\\Ostrell Works\\orlith";
  else
    folder.clear();
  const ResolvedTarget file = ResolveTarget(log, folder, target);
  switch (file.outcome) {
    case ResolvedTarget::Refused:
      log.Append("\r\n");
      return;
    case ResolvedTarget::NoFolder:
      log.Log("The application-data folder could not be found; '%.400s' was not deleted\r\n\r\n",
              target);
      return;
    case ResolvedTarget::Inside:
      break;
  }
  const bool deleted = environment.files.Delete(file.path);
  log.Log("Delete File '%.400s' %s\r\n\r\n", file.path.c_str(), deleted ? "succeeded" : "failed");
}
