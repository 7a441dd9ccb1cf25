#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Machine.h"

// A machine whose answers a test sets, and whose pauses it sees.
class FakeMachine : public Machine {
 public:
  std::string InstallPath() override { return installPath; }
  bool IsUserAnAdmin() override { return isAdmin; }
  RecordedRelease ReadRecordedRelease() override { return recorded; }
  bool RecordRelease(const std::string& name, uint32_t order, std::string& error) override {
    ++releaseWrites;
    if (!recordingWorks) {
      error = "Access is denied.";
      return false;
    }
    recorded.state = RecordedRelease::State::Recorded;
    recorded.name = name;
    recorded.order = order;
    return true;
  }
  bool AppDataFolder(std::string& folder) override {
    folder = appData;
    return !appData.empty();
  }
  SystemFolders KnownSystemFolders() override { return systemFolders; }
  GameAnswer AskGameToClose() override {
    ++closeRequests;
    return gameAnswer;
  }
  void Pause(uint32_t milliseconds) override {
    const size_t before = pauses.size();
    pauses.push_back(milliseconds);
    if (onPause) onPause(before);
  }

  std::vector<FileHolder> Holders(const std::string& path) override {
    holderQueries.push_back(path);
    const auto found = holders.find(path);
    return found != holders.end() ? found->second : std::vector<FileHolder>();
  }

  bool ReadRecordedRun(std::string& record) override {
    record = runRecord;
    return hasRunRecord;
  }
  bool RecordRun(const std::string& record, std::string& error) override {
    if (!runRecordingWorks) {
      error = "Access is denied.";
      return false;
    }
    hasRunRecord = true;
    runRecord = record;
    return true;
  }
  bool ClearRecordedRun(std::string& error) override {
    if (!runRecordingWorks) {
      error = "Access is denied.";
      return !hasRunRecord;
    }
    hasRunRecord = false;
    runRecord.clear();
    return true;
  }

  std::string installPath = "C:\\Games\\Orlith";
  bool isAdmin = true;
  RecordedRelease recorded;
  bool recordingWorks = true;
  int releaseWrites = 0;
  std::string appData = "C:\\Users\\player\\AppData\\Roaming";
  SystemFolders systemFolders{"C:\\windows",          "C:\\Program Files (x86)",
                              "C:\\Program Files",     "C:\\ProgramData",
                              "C:\\users",             "C:\\users\\player"};
  // The run under way, as recorded beside the install folder.
  bool hasRunRecord = false;
  std::string runRecord;
  bool runRecordingWorks = true;
  GameAnswer gameAnswer = GameAnswer::NotRunning;
  int closeRequests = 0;
  std::vector<uint32_t> pauses;
  // Called for each pause, with how many came before it.
  std::function<void(size_t)> onPause;
  // Who holds each path, as the system would name them; and every path asked about.
  std::map<std::string, std::vector<FileHolder>> holders;
  std::vector<std::string> holderQueries;
};
