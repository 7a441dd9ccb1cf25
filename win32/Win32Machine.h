#pragma once

#include "core/Machine.h"

// The registry, the shell and the game's window, through the narrow calls.
class Win32Machine : public Machine {
 public:
  std::string InstallPath() override;
  bool IsUserAnAdmin() override;
  bool AppDataFolder(std::string& folder) override;
  GameAnswer AskGameToClose() override;
  void Pause(uint32_t milliseconds) override;
};
