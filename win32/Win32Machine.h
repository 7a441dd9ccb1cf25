#pragma once

#include "core/Machine.h"
#include "win32/Handles.h"

// The registry, the shell and the game's window, through the wide calls; what
// they give back is handed on in UTF-8. shell32 and ole32 are loaded from the
// system folder when first needed, never imported.
class Win32Machine : public Machine {
 public:
  std::string InstallPath() override;
  bool IsUserAnAdmin() override;
  // The game's key beside InstallPath: Release (REG_SZ) and ReleaseOrder (REG_DWORD).
  RecordedRelease ReadRecordedRelease() override;
  bool RecordRelease(const std::string& name, uint32_t order, std::string& error) override;
  bool AppDataFolder(std::string& folder) override;
  // Windows, both Program Files, ProgramData and the profiles, as the shell
  // names them.
  SystemFolders KnownSystemFolders() override;
  GameAnswer AskGameToClose() override;
  void Pause(uint32_t milliseconds) override;
  std::vector<FileHolder> Holders(const std::string& path) override;
  // The same key's UpdateRun (REG_SZ).
  bool ReadRecordedRun(std::string& record) override;
  bool RecordRun(const std::string& record, std::string& error) override;
  bool ClearRecordedRun(std::string& error) override;

 private:
  const UniqueModule& Shell();
  bool KnownFolder(const GUID& id, std::string& folder);
  UniqueModule shell32_;
  UniqueModule ole32_;
};
