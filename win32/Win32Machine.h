#pragma once

#include "core/Machine.h"
#include "win32/Handles.h"

// The registry, the shell and the game's window, through the narrow calls.
// shell32 is loaded from the system folder when first needed, never imported.
class Win32Machine : public Machine {
 public:
  std::string InstallPath() override;
  bool IsUserAnAdmin() override;
  bool AppDataFolder(std::string& folder) override;
  GameAnswer AskGameToClose() override;
  void Pause(uint32_t milliseconds) override;

 private:
  const UniqueModule& Shell();
  UniqueModule shell32_;
};
