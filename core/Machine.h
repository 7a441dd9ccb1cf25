#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A program that has a file open, as the system names it. The name and the
// program's file name are another program's own words: shown, never trusted.
struct FileHolder {
  std::string name;  // its window title or description, in UTF-8
  std::string exe;   // its program file's name, without the folder
  uint32_t processId = 0;
};

// The release the updater last installed, as the game's registry key
// records it beside the install folder.
struct RecordedRelease {
  enum class State {
    None,        // never recorded (an installation this updater never updated)
    Recorded,
    Unreadable,  // there, but not a number of 32 bits
  };
  State state = State::None;
  // UTF-8; empty when the name is missing or is no text.
  std::string name;
  uint32_t order = 0;
};

// The rest of the machine an update needs besides its files.
class Machine {
 public:
  virtual ~Machine() = default;

  // The game's install folder as its installation stored it in the registry,
  // in UTF-8; empty when there is none (or none that is a folder's name).
  virtual std::string InstallPath() = 0;
  virtual bool IsUserAnAdmin() = 0;
  virtual RecordedRelease ReadRecordedRelease() = 0;
  // False, with the system's reason in `error`, when it could not be written.
  virtual bool RecordRelease(const std::string& name, uint32_t order, std::string& error) = 0;
  // The current user's application-data folder, in UTF-8; false when it
  // cannot be found.
  virtual bool AppDataFolder(std::string& folder) = 0;
  // The system's own folders, none of which is a game's, in UTF-8; one the
  // system does not name stays empty.
  struct SystemFolders {
    std::string windows;
    // The one for programs of 32 bits, and the system's own where it has
    // programs of 64 bits too (else empty).
    std::string programFiles;
    std::string nativeProgramFiles;
    std::string programData;
    // The folder that holds every user's profile, and the current user's.
    std::string profiles;
    std::string userProfile;
  };
  virtual SystemFolders KnownSystemFolders() = 0;

  enum class GameAnswer { NotRunning, Closing, NoAnswer };
  // Sends the running game's window a request to close.
  virtual GameAnswer AskGameToClose() = 0;

  virtual void Pause(uint32_t milliseconds) = 0;

  // The programs that have `path` open, as far as the system can tell; none
  // when it cannot. Only ever asked, so that the player can be told whom to
  // close: the updater never closes another program itself.
  virtual std::vector<FileHolder> Holders(const std::string& path) = 0;

  // The run under way, as RecordRun left it in the game's registry key beside
  // the install folder (a key only administrators may write): false when
  // there is none. `record` is the stored text, empty when it is no text.
  virtual bool ReadRecordedRun(std::string& record) = 0;
  // False, with the system's reason in `error`, when it could not be written.
  virtual bool RecordRun(const std::string& record, std::string& error) = 0;
  // True when no record is left afterwards.
  virtual bool ClearRecordedRun(std::string& error) = 0;
};
