// Kill and rerun: whatever stops an update, every game file ends with either
// its old content or its new content, never missing, cut short or mixed, and
// running the updater again brings the installation fully up to date.
//
//   kill-rerun.exe [--points N] [--seed S] [--point K]
//
// Each point is a fresh installation with one update (five patches, one of a
// file of 32 MiB, one of a modded file its whole new version replaces; a copy
// of 32 MiB over an installed file; a new file; a new file in folders the
// installation lacks; a delete in the install folder and one in the
// application-data folder). The real updater is killed outright
// (TerminateProcess) at one moment, the files are inspected, then the updater
// runs again to its end and the installation is inspected once more.
//
// Moments, in turn: while the engine writes the large .patched file; right
// after the checksum of a patch result; between keeping a patch target's old
// version in the undo folder and the rename of its new version over it; while
// the large copy is written (its temporary file, or the destination itself
// changing); while a failed run puts its changes back (the last patch target
// held by another program that allows reading, past every attempt: killed at
// the start of the put back or as it puts back one file or removes one); and
// at a uniformly random time within an uninterrupted run (twice in each
// round, one of them from outside); and, from outside the process (the
// Linux kill system call under Wine, as a crash or `kill -9` would), the
// moment the engine's partial file appears. The log-line moments are hit exactly by kill_hook.dll, set on the
// updater's main thread (see kill_hook.cpp); the others by polling for the
// temporary file.
//
// Right after a kill every target must hold its old or its new version: one
// missing (beside its confirmed .patched) is counted "at risk" and fails the
// point, since a player who starts the game then finds a file missing.
//
// The random times come from the seed (printed; time-based unless given):
// `--seed S --point K` replays point K of that run. Exit code 0 only if no
// file was ever lost, every rerun finished cleanly and every moment was hit.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "GameData.h"
#include "Handle.h"
#include "Installation.h"
#include "Player.h"
#include "StandIn.h"
#include "kill_hook.h"

namespace tarn_e2e {
namespace {

constexpr size_t kMiB = 1024 * 1024;
// Long enough for the hook to be set while the updater waits on the game.
constexpr DWORD kGameLingerMs = 1000;

std::string UpdaterExe() {
  if (const char* override = std::getenv("TARN_E2E_UPDATER")) return override;
  return TARN_E2E_UPDATER;
}

// One file of the game the update changes.
struct GameFile {
  std::string name;                   // relative to the install folder
  std::string label;                  // short, for the report
  bool patched;                       // a patch target (else a copy destination)
  std::optional<std::string> before;  // nullopt: not installed before the update
  std::string after;
  uint32_t newCrc;
  std::string shippedName;  // the patch file or copy source beside the updater
  std::string shipped;
  // A patch target installed as neither version, and the whole new file the
  // action names for it (fullFile); empty for the others.
  std::string fullFileName;
  uint32_t oldCrc = 0;  // what the patch was made for
  // A file the new version no longer has, deleted from the install folder.
  bool removed = false;
};

struct Update {
  std::vector<GameFile> files;
  size_t bigPatch = 0;  // index of the large patch target
  size_t bigCopy = 0;   // index of the large copy destination
  size_t heldLast = 0;  // the last patch target, held to make a run fail late
};

Update MakeUpdate() {
  Update update;
  // The large file's patch is in the zstd format, so that kills while the
  // engine writes the large result land in its zstd path; the rest BSDIFF40.
  auto addPatch = [&](const std::string& name, const std::string& label, uint32_t seed,
                      size_t size, bool zstd = false) {
    GameFile file{name, label, true, ArchiveLike(seed, size), "", 0, "patches\\" + label + ".patch",
                  "", ""};
    file.after = Revised(*file.before, seed + 1);
    file.newCrc = Crc(file.after);
    file.oldCrc = Crc(*file.before);
    file.shipped = zstd ? MakeZstdPatch(*file.before, file.after) : MakePatch(*file.before, file.after);
    update.files.push_back(std::move(file));
  };
  auto addCopy = [&](const std::string& name, const std::string& label,
                     std::optional<std::string> before, std::string after) {
    const uint32_t crc = Crc(after);
    update.files.push_back(
        GameFile{name, label, false, std::move(before), after, crc, "files\\" + label, after, ""});
  };
  addPatch("Orlith.exe", "Orlith.exe", 101, 300 * 1024);
  update.bigPatch = update.files.size();
  addPatch("data\\world.pak", "world.pak", 202, 32 * kMiB, true);
  addPatch("data\\maps\\harbour.map", "harbour.map", 303, 90 * 1024);
  update.bigCopy = update.files.size();
  addCopy("movies\\intro.bik", "intro.bik", Noise(404).Bytes(24 * kMiB),
          Noise(405).Bytes(32 * kMiB));
  addCopy("readme.txt", "readme.txt", std::nullopt, "Orlith 1.1\r\n\r\nWhat is new: all of it.\r\n");
  addPatch("data\\lang\\strings.tbl", "strings.tbl", 606, 40 * 1024);
  // A modded file: the patch cannot apply, the whole new file takes its place.
  addPatch("data\\music.bank", "music.bank", 707, 200 * 1024);
  update.files.back().before = "a music bank some mod put here";
  update.files.back().fullFileName = "files\\music.bank";
  update.heldLast = update.files.size() - 1;
  // A release that adds folders and removes a file.
  addCopy("dlc\\maps\\north.map", "north.map", std::nullopt, ArchiveLike(808, 70 * 1024));
  GameFile removed{"data\\old\\legacy.pak", "legacy.pak", false, ArchiveLike(909, 64 * 1024),
                   "", 0, "", "", ""};
  removed.removed = true;
  update.files.push_back(removed);
  return update;
}

std::string Script(const Update& update, const std::string& deleted) {
  std::string xml = "<?xml version=\"1.0\"?>\n<UpdaterScript>\n";
  for (const GameFile& file : update.files) {
    if (file.removed) {
      xml += "<action type=\"delete\" folder=\"install\" target=\"" + file.name + "\"/>\n";
    } else if (file.patched) {
      xml += "<action type=\"patch\" target=\"" + file.name + "\" patchFile=\"" +
             file.shippedName + "\"" +
             (file.fullFileName.empty() ? std::string()
                                        : " fullFile=\"" + file.fullFileName + "\"") +
             " oldCrc=\"" + Hex(file.oldCrc) + "\" newCrc=\"" +
             Hex(file.newCrc) + "\"/>\n";
    } else {
      xml += "<action type=\"copy\" source=\"" + file.shippedName + "\" target=\"" + file.name +
             "\"/>\n";
    }
    // The delete sits among the copies, so that kills land before and after it.
    if (file.label == "intro.bik")
      xml += "<action type=\"delete\" folder=\"appdata\" target=\"" + deleted + "\"/>\n";
  }
  return xml + "</UpdaterScript>\n";
}

std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// One point's world: an installation holding the old version and the update
// beside a fresh updater, plus the application-data file the update deletes.
class World {
 public:
  explicit World(const Update& update) : update_(update), install_(UpdaterExe()) {
    for (const GameFile& file : update.files) {
      if (file.before) install_.WriteInstalled(file.name, *file.before);
      if (file.removed) continue;
      MakeDirectories(Folder(install_.ShippedPath(file.shippedName)));
      install_.WriteShipped(file.shippedName, file.shipped);
      if (!file.fullFileName.empty()) {
        MakeDirectories(Folder(install_.ShippedPath(file.fullFileName)));
        install_.WriteShipped(file.fullFileName, file.after);
      }
    }
    deleted_ = install_.UniqueName("shadercache") + ".bin";
    deletedPath_ = Installation::AppDataGameDir() + "\\" + deleted_;
    WriteFile(deletedPath_, kCache);
    install_.WriteScript(Script(update, deleted_));
  }
  ~World() { DeleteFileA(deletedPath_.c_str()); }

  Installation& Install() { return install_; }
  std::string Path(const GameFile& file) const { return install_.InstalledPath(file.name); }
  const std::string& DeletedPath() const { return deletedPath_; }
  static constexpr const char* kCache = "compiled shaders of the old version";

 private:
  const Update& update_;
  Installation install_;
  std::string deleted_;
  std::string deletedPath_;
};

std::optional<uint64_t> FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Every leftover temporary file under `folder`.
void FindTemporaries(const std::string& folder, std::vector<std::string>& found) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    auto endsWith = [&](const char* suffix) {
      const size_t n = std::strlen(suffix);
      return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      FindTemporaries(path, found);
    else if (endsWith(".patched") || endsWith(".copying") || endsWith(".partial"))
      found.push_back(path);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name == "TARNUNDO")
      found.push_back(path + " (the undo folder)");
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

enum class State { kOld, kNew, kRecoverable, kLost };

// What a killed update left: one state per game file, in update order.
struct Inspection {
  std::vector<State> states;
  std::vector<std::string> notes;  // leftovers and, for a lost file, what it holds
  bool cacheGone = false;
};

std::string Describe(const std::string& path) {
  const std::optional<uint64_t> size = FileSize(path);
  if (!size) return "missing";
  return std::to_string(*size) + " bytes, CRC " + Hex(Crc(ReadFile(path)));
}

Inspection InspectAfterKill(World& world, const Update& update) {
  Inspection result;
  for (const GameFile& file : update.files) {
    const std::string path = world.Path(file);
    const std::string patched = path + ".patched";
    State state = State::kLost;
    if (file.removed) {
      if (!FileExists(path))
        state = State::kNew;
      else if (ReadFile(path) == *file.before)
        state = State::kOld;
    } else if (FileExists(path)) {
      const std::string content = ReadFile(path);
      if (content == file.after)
        state = State::kNew;
      else if (file.before && content == *file.before)
        state = State::kOld;
    } else if (!file.before) {
      state = State::kOld;  // not there before, not there yet
    } else if (file.patched && FileExists(patched) && ReadFile(patched) == file.after) {
      state = State::kRecoverable;
    }
    if (state == State::kLost)
      result.notes.push_back(file.label + " LOST: holds " + Describe(path) +
                             (file.patched ? ", .patched " + Describe(patched) : ""));
    for (const char* suffix : {".patched", ".copying"}) {
      const std::optional<uint64_t> size = FileSize(path + suffix);
      if (size && state != State::kLost)
        result.notes.push_back(file.label + suffix + " " + std::to_string(*size));
    }
    result.states.push_back(state);
  }
  if (FileExists(world.DeletedPath())) {
    if (ReadFile(world.DeletedPath()) != World::kCache)
      result.notes.push_back("the application-data file to delete was changed");
  } else {
    result.cacheGone = true;
  }
  return result;
}

// Problems with a finished rerun; none means it did everything.
std::vector<std::string> CheckRerun(World& world, const Update& update, const Inspection& killed,
                                    const std::string& log,
                                    const std::vector<MessageBoxRecord>& boxes, DWORD exitCode) {
  std::vector<std::string> problems;
  // "Done!", then the line that tells the player the update is complete.
  const std::string done = "Done!\r\nThe update is complete: Orlith is up to date.\r\n";
  if (log.size() < done.size() || log.compare(log.size() - done.size(), done.size(), done) != 0)
    problems.push_back("the log does not end with Done! and the update complete: ..." +
                       log.substr(log.size() > 300 ? log.size() - 300 : 0));
  for (const MessageBoxRecord& box : boxes)
    problems.push_back("message box '" + box.caption + "': " + box.text);
  if (exitCode != 0) problems.push_back("exit code " + std::to_string(exitCode));
  for (size_t i = 0; i < update.files.size(); ++i) {
    const GameFile& file = update.files[i];
    const std::string path = world.Path(file);
    if (file.removed) {
      if (FileExists(path)) problems.push_back(file.label + " was not deleted");
    } else if (!FileExists(path) || ReadFile(path) != file.after) {
      problems.push_back(file.label + " does not hold the new version: " + Describe(path));
    }
    // A file left as a confirmed .patched beside a missing target is put in
    // place as such, not patched again.
    if (killed.states[i] == State::kRecoverable &&
        log.find("Completing an interrupted replacement of '" + path + "'") == std::string::npos)
      problems.push_back(file.label + ": no \"Completing an interrupted replacement\" line");
  }
  std::vector<std::string> temporaries;
  FindTemporaries(world.Install().InstallDir(), temporaries);
  for (const std::string& path : temporaries) problems.push_back("left behind: " + path);
  if (FileExists(world.DeletedPath())) problems.push_back("the application-data file is still there");
  return problems;
}

// The hook DLL, loaded here only to hand its procedure to SetWindowsHookExA.
class KillHook {
 public:
  KillHook() : module_(LoadLibraryA(NativePath(TARN_KILL_HOOK).c_str())) {
    if (!module_) throw std::runtime_error("could not load " + std::string(TARN_KILL_HOOK));
    proc_ = reinterpret_cast<HOOKPROC>(
        reinterpret_cast<void*>(GetProcAddress(module_, kill_hook::kProcName)));
    if (!proc_) throw std::runtime_error("kill_hook.dll exports no KillHookProc");
  }
  ~KillHook() { FreeLibrary(module_); }
  KillHook(const KillHook&) = delete;
  KillHook& operator=(const KillHook&) = delete;

  HHOOK Set(DWORD threadId) const {
    return SetWindowsHookExA(WH_CALLWNDPROC, proc_, module_, threadId);
  }

 private:
  HMODULE module_;
  HOOKPROC proc_ = nullptr;
};

class HookOwner {
 public:
  explicit HookOwner(HHOOK hook) : hook_(hook) {}
  ~HookOwner() {
    if (hook_) UnhookWindowsHookEx(hook_);
  }
  HookOwner(const HookOwner&) = delete;
  HookOwner& operator=(const HookOwner&) = delete;
  explicit operator bool() const { return hook_ != nullptr; }

 private:
  HHOOK hook_;
};

enum class Moment { kPatchWrite, kAfterCrc, kKeepRename, kCopying, kPuttingBack, kRandom, kPartial };
constexpr Moment kRound[] = {Moment::kPatchWrite, Moment::kAfterCrc,    Moment::kKeepRename,
                             Moment::kCopying,    Moment::kPuttingBack, Moment::kRandom,
                             Moment::kRandom,     Moment::kPartial};
constexpr int kMoments = 7;
const char* const kMomentNames[kMoments] = {"patch-write", "after-crc", "keep-rename", "copying",
                                            "putting-back", "random", "partial-kill9"};

struct Kill {
  Moment moment;
  std::string detail;  // which file, how long after the start
  bool hit = false;    // the kill landed at the moment meant
  std::string logProblem;  // the log file did not end where the run was killed
};

// Under Wine each Windows process is a Unix process, whose command line is
// the Windows path of its program (each installation's updater has its own):
// found through the Z: drive's /proc.
int UnixProcessOf(const std::string& exePath) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA("Z:\\proc\\*", &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  do {
    const char* name = entry.cFileName;
    if (name[0] < '1' || name[0] > '9' || std::strspn(name, "0123456789") != std::strlen(name))
      continue;
    Handle cmdline(CreateFileA((std::string("Z:\\proc\\") + name + "\\cmdline").c_str(),
                               GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (!cmdline) continue;
    char text[1024] = {};
    DWORD got = 0;
    if (!::ReadFile(cmdline.Get(), text, sizeof text - 1, &got, nullptr)) continue;
    if (_stricmp(text, exePath.c_str()) == 0) found = std::atoi(name);
  } while (found == 0 && FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

// SIGKILL through the Linux system call itself: nothing of the process, of
// Wine's or of the wine server's sees it coming, as with a crash or `kill -9`
// from a shell. TerminateProcess, by contrast, is done by the wine server,
// which closes the process's handles (and so runs delete-on-close) itself.
bool KillFromOutside(const std::string& exePath) {
#if defined(__i386__)
  const int pid = UnixProcessOf(exePath);
  if (pid == 0) return false;
  constexpr int kSysKill = 37, kSigKill = 9;
  int result = 0;
  __asm__ volatile("int $0x80" : "=a"(result) : "a"(kSysKill), "b"(pid), "c"(kSigKill) : "memory");
  return result == 0;
#else
  (void)exePath;
  return false;
#endif
}

// From outside where the system allows it (`outside`, under Wine), else
// with TerminateProcess; true when it was from outside.
bool Terminate(Player& player, const std::string& exePath = std::string(), bool outside = false) {
  const bool fromOutside = outside && UnderWine() && KillFromOutside(exePath);
  if (!fromOutside) TerminateProcess(player.Process(), 1);
  if (WaitForSingleObject(player.Process(), 10000) != WAIT_OBJECT_0)
    throw std::runtime_error("the killed updater did not go");
  return fromOutside;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now;
}

// Kills the updater at the first log text containing `trigger`. The run is
// held at "Closing game" by a stand-in game that takes its time to close,
// and the hook is set then: before any action, and only on the updater.
// With `answerBoxes`, a box on the way (a failure before the put back) is
// answered as a player would.
void KillAtLogLine(World& world, const KillHook& hook, const std::string& trigger, Kill& kill,
                   bool answerBoxes = false) {
  StandInGame game(TARN_E2E_STANDIN);
  game.Start(world.Install().Root() + "\\game-closed.txt", kGameLingerMs);
  Player player(world.Install().UpdaterExe());
  SetEnvironmentVariableA(kill_hook::kTriggerVariable, trigger.c_str());
  player.Start(world.Install().ElsewhereDir());
  SetEnvironmentVariableA(kill_hook::kTriggerVariable, nullptr);
  player.WaitForWindow();
  if (!player.WaitForLog("Closing game\r\n"))
    throw std::runtime_error("the run did not reach \"Closing game\"");
  HookOwner owner(hook.Set(GetWindowThreadProcessId(player.Window(), nullptr)));
  if (!owner)
    throw std::runtime_error("SetWindowsHookExA failed (error " + std::to_string(GetLastError()) +
                             ")");
  const bool early = player.Log().find("ApplyPatch") == std::string::npos;
  const DWORD start = GetTickCount();
  while (player.Running()) {
    if (answerBoxes) {
      if (const HWND box = player.FindMessageBox()) Player::DismissMessageBox(box);
    }
    // A run that gets to its end without the line: not the moment meant.
    if (player.OkEnabled() || (!answerBoxes && player.FindMessageBox()) ||
        GetTickCount() - start > 120000) {
      Terminate(player);
      kill.detail += " (trigger never logged)";
      return;
    }
    Sleep(20);
  }
  kill.hit = early && player.ExitCode() == kill_hook::kExitCode;
  if (!early) kill.detail += " (hook set too late)";
  // The log file was written up to the line the run was killed at.
  if (kill.hit) {
    const std::string logFile = ReadFile(world.Install().ShippedPath("TarnUpdater.log"));
    const size_t lastLine = logFile.size() < 3 ? 0 : logFile.rfind("\r\n", logFile.size() - 3);
    const std::string last = logFile.substr(lastLine == std::string::npos ? 0 : lastLine + 2);
    if (last.size() < 2 || last.compare(last.size() - 2, 2, "\r\n") != 0 ||
        last.find(trigger) == std::string::npos)
      kill.logProblem = "TarnUpdater.log does not end with the line killed at: ..." +
                        logFile.substr(logFile.size() > 200 ? logFile.size() - 200 : 0);
  }
}

struct Stamp {
  uint64_t size;
  uint64_t written;
  bool operator!=(const Stamp& other) const {
    return size != other.size || written != other.written;
  }
};

std::optional<Stamp> StampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return Stamp{(static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
               (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime};
}

// Kills the updater as soon as `path` exists with at least `minSize` bytes,
// or as soon as `watched` (if given) changes: an updater that writes over the
// destination itself shows no temporary file.
void KillOnFile(World& world, const std::string& path, uint64_t minSize,
                const std::string& watched, double limitSeconds, Kill& kill, bool outside = false) {
  const std::optional<Stamp> before = StampOf(watched);
  Player player(world.Install().UpdaterExe());
  const LARGE_INTEGER start = Now();
  player.Start(world.Install().ElsewhereDir());
  for (;;) {
    const std::optional<uint64_t> size = FileSize(path);
    bool changed = false;
    if (!watched.empty()) {
      const std::optional<Stamp> now = StampOf(watched);
      changed = now.has_value() != before.has_value() || (now && *now != *before);
    }
    if ((size && *size >= minSize) || changed) {
      const double seen = Seconds(start, Now());
      kill.hit = Terminate(player, world.Install().UpdaterExe(), outside) == outside;
      char text[128];
      if (size && *size >= minSize)
        std::snprintf(text, sizeof text, " at %.3f s, seen at %llu bytes", seen,
                      static_cast<unsigned long long>(*size));
      else
        std::snprintf(text, sizeof text, " at %.3f s, the destination changed first", seen);
      kill.detail += text;
      return;
    }
    if (!player.Running() || Seconds(start, Now()) > limitSeconds) {
      Terminate(player);
      kill.detail += " (file never seen)";
      return;
    }
    Sleep(1);
  }
}

void KillAfter(World& world, double delaySeconds, Kill& kill, bool outside) {
  Player player(world.Install().UpdaterExe());
  player.Start(world.Install().ElsewhereDir());
  Sleep(static_cast<DWORD>(delaySeconds * 1000));
  kill.hit = player.Running();
  // A kill meant from outside that could not be is not the moment meant.
  if (Terminate(player, world.Install().UpdaterExe(), outside) != outside) kill.hit = false;
}

struct Rerun {
  std::vector<std::string> problems;
  double seconds = 0;
};

// Runs the updater to its end as a player would and checks the installation.
Rerun RunToTheEnd(World& world, const Update& update, const Inspection& killed) {
  Rerun result;
  Player player(world.Install().UpdaterExe());
  const LARGE_INTEGER start = Now();
  player.Start(world.Install().ElsewhereDir());
  try {
    player.WaitForWindow();
  } catch (const std::exception& e) {
    HWND box = player.FindMessageBox();
    result.problems.push_back(std::string(e.what()) +
                              (box ? "; message box: " + Player::ReadMessageBox(box).text : ""));
    return result;
  }
  player.RunToEnd(180000);
  result.seconds = Seconds(start, Now());
  const std::string log = player.Log();
  player.PressOk();
  const bool exited = player.WaitForExit();
  result.problems = CheckRerun(world, update, killed, log, player.MessageBoxes(),
                               exited ? player.ExitCode() : 0);
  if (!exited) result.problems.push_back("the updater did not exit after OK");
  return result;
}

struct Tally {
  int points = 0, hits = 0, rerunsFailed = 0;
  int found[4] = {};  // per State
  int atRisk = 0;     // kills after which a target was missing
};

struct Options {
  int points = 30;
  uint64_t seed = 0;
  int only = -1;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  options.seed = GetTickCount() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--points") {
      options.points = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--seed") {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (i + 1 < argc && arg == "--point") {
      options.only = std::atoi(argv[++i]);
    } else {
      throw std::invalid_argument("usage: kill-rerun.exe [--points N] [--seed S] [--point K]");
    }
  }
  if (options.points < 1) throw std::invalid_argument("--points must be at least 1");
  if (options.only >= options.points)
    throw std::invalid_argument("--point must be below --points");
  return options;
}

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (UpdaterExe().empty()) throw std::runtime_error("TarnUpdater.exe is not part of this build");
  std::printf("kill-rerun: %d points, seed %llu, updater %s\n", options.points,
              static_cast<unsigned long long>(options.seed), UpdaterExe().c_str());
  const LARGE_INTEGER begun = Now();
  const Update update = MakeUpdate();
  std::printf("update made in %.1f s; files:", Seconds(begun, Now()));
  for (size_t i = 0; i < update.files.size(); ++i)
    std::printf(" %zu=%s", i + 1, update.files[i].label.c_str());
  std::printf(", cache=the application-data file\n"
              "states: o old, n new, r missing beside its confirmed .patched, X lost\n");
  const KillHook hook;

  // An uninterrupted run: it must do the whole update, and it gives the span
  // the random moments are drawn from.
  double runSeconds = 0;
  {
    World world(update);
    const Inspection untouched = InspectAfterKill(world, update);
    const Rerun baseline = RunToTheEnd(world, update, untouched);
    runSeconds = baseline.seconds;
    std::printf("uninterrupted run: %.2f s, %s\n", runSeconds,
                baseline.problems.empty() ? "ok" : "FAILED");
    for (const std::string& problem : baseline.problems) std::printf("    %s\n", problem.c_str());
    if (!baseline.problems.empty()) return 1;
  }
  std::fflush(stdout);

  Tally tally[kMoments];
  int lost = 0, checked = 0, harnessFailures = 0, pointsAtRisk = 0;
  std::vector<int> trouble;
  for (int point = 0; point < options.points; ++point) {
    if (options.only >= 0 && point != options.only) continue;
    const int round = point / static_cast<int>(sizeof kRound / sizeof kRound[0]);
    Kill kill{kRound[point % (sizeof kRound / sizeof kRound[0])], "", false, ""};
    Tally& t = tally[static_cast<int>(kill.moment)];
    const LARGE_INTEGER pointStart = Now();
    std::string line;
    bool ok = true;
    try {
      World world(update);
      // Each patch target in turn takes the log-line moments.
      std::vector<size_t> patchTargets;
      for (size_t i = 0; i < update.files.size(); ++i)
        if (update.files[i].patched) patchTargets.push_back(i);
      const GameFile& rotated = update.files[patchTargets[round % patchTargets.size()]];
      switch (kill.moment) {
        case Moment::kPatchWrite: {
          // The engine writes the result in one call. Under Wine the killed
          // thread stops only once that call returns, so the .patched found
          // is empty or whole (seen growing, never left cut short); on
          // Windows a kill may cut it short, which the old target survives.
          const GameFile& big = update.files[update.bigPatch];
          kill.detail = big.label + ".patched";
          KillOnFile(world, world.Path(big) + ".patched", 0, "", 3 * runSeconds + 10, kill);
          break;
        }
        case Moment::kAfterCrc:
          kill.detail = rotated.label;
          // "Patch applied, new CRC: ..." or, for the whole file, "Whole file copied, new CRC: ...".
          KillAtLogLine(world, hook, "new CRC: " + Hex(rotated.newCrc), kill);
          break;
        case Moment::kKeepRename:
          kill.detail = rotated.label;
          KillAtLogLine(world, hook, "Keep '" + world.Path(rotated) + "' as '", kill);
          break;
        case Moment::kPuttingBack: {
          // The last patch target held past every attempt: everything before
          // it is put back, newest first. Each round kills at another step.
          const GameFile& held = update.files[update.heldLast];
          std::vector<std::string> triggers = {"Putting back what this update changed"};
          for (const GameFile& file : update.files) {
            if (&file == &held) break;
            if (file.before && !file.removed)
              triggers.push_back("Put back '" + world.Path(file) + "'");
            else if (!file.removed && !file.before)
              triggers.push_back("DeleteFile '" + world.Path(file) + "' succeeded");
          }
          const std::string& trigger = triggers[round % triggers.size()];
          // "Put back harbour.map", "DeleteFile readme.txt", "Putting back what..."
          const size_t quote = trigger.find(" '");
          kill.detail = trigger.substr(0, quote);
          if (quote != std::string::npos) {
            const size_t leaf = trigger.find_last_of('\\') + 1;
            kill.detail += " " + trigger.substr(leaf, trigger.find('\'', leaf) - leaf);
          }
          Handle holder(CreateFileA(world.Path(held).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
          if (!holder) throw std::runtime_error("could not hold " + world.Path(held));
          KillAtLogLine(world, hook, trigger, kill, true);
          break;
        }
        case Moment::kCopying: {
          // At its first sight, and when half written.
          const GameFile& big = update.files[update.bigCopy];
          const uint64_t minSize = round % 2 ? big.after.size() / 2 : 0;
          kill.detail = big.label + ".copying" + (minSize ? " half" : "");
          KillOnFile(world, world.Path(big) + ".copying", minSize, world.Path(big),
                     3 * runSeconds + 10, kill);
          break;
        }
        case Moment::kRandom: {
          std::seed_seq seq{static_cast<uint32_t>(options.seed), static_cast<uint32_t>(options.seed >> 32),
                            static_cast<uint32_t>(point)};
          std::mt19937 random(seq);
          const double fraction = std::uniform_real_distribution<double>(0.0, 1.0)(random);
          char text[64];
          std::snprintf(text, sizeof text, "%.3f s (%.3f of the run)", fraction * runSeconds,
                        fraction);
          kill.detail = text;
          // Every other one from outside.
          const bool outside = point % 2 == 1;
          if (outside) kill.detail += " kill -9";
          KillAfter(world, fraction * runSeconds, kill, outside);
          break;
        }
        case Moment::kPartial: {
          // The moment the engine's file in progress appears, from outside:
          // no delete-on-close runs, and the next run finds only the name
          // its journal gave.
          const GameFile& big = update.files[update.bigPatch];
          kill.detail = big.label + ".partial kill -9";
          KillOnFile(world, world.Path(big) + ".partial", 0, "", 3 * runSeconds + 10, kill, true);
          break;
        }
      }
      if (!kill.logProblem.empty()) {
        line += kill.logProblem + "; ";
        ok = false;
      }
      const Inspection found = InspectAfterKill(world, update);
      std::string states;
      bool atRisk = false;
      for (const State state : found.states) {
        states += "onrX"[static_cast<int>(state)];
        ++t.found[static_cast<int>(state)];
        ++checked;
        if (state == State::kLost) ++lost, ok = false;
        if (state == State::kRecoverable) atRisk = true, ok = false;
      }
      if (atRisk) ++t.atRisk, ++pointsAtRisk;
      line += "found " + states + (found.cacheGone ? " cache gone" : " cache kept");
      for (const std::string& note : found.notes) line += "; " + note;

      const Rerun rerun = RunToTheEnd(world, update, found);
      checked += static_cast<int>(update.files.size());
      char text[64];
      std::snprintf(text, sizeof text, " | rerun %s %.2f s", rerun.problems.empty() ? "ok" : "FAILED",
                    rerun.seconds);
      line += text;
      for (const std::string& problem : rerun.problems) line += "\n      " + problem;
      if (!rerun.problems.empty()) ++t.rerunsFailed, ok = false;
    } catch (const std::exception& e) {
      line += std::string(" HARNESS FAILURE: ") + e.what();
      ++harnessFailures;
      ok = false;
    }
    ++t.points;
    if (kill.hit) ++t.hits;
    if (!ok) trouble.push_back(point);
    std::printf("%3d %-13s %-3s %s: %s (%.1f s)\n", point, kMomentNames[static_cast<int>(kill.moment)],
                kill.hit ? "hit" : "MISS", kill.detail.c_str(), line.c_str(),
                Seconds(pointStart, Now()));
    std::fflush(stdout);
  }

  std::printf("\n%-14s %6s %5s %5s %5s %5s %5s %7s %8s\n", "moment", "points", "hit", "old", "new",
              "recov", "lost", "at-risk", "rerunbad");
  bool allHit = true;
  for (int m = 0; m < kMoments; ++m) {
    const Tally& t = tally[m];
    if (t.points == 0) continue;
    if (t.hits == 0) allHit = false;
    std::printf("%-14s %6d %5d %5d %5d %5d %5d %7d %8d\n", kMomentNames[m], t.points, t.hits,
                t.found[0], t.found[1], t.found[2], t.found[3], t.atRisk, t.rerunsFailed);
  }
  std::printf("files checked %d (after kills and after reruns), files lost %d, kills leaving a "
              "target missing (at risk) %d, harness failures %d, total %.0f s\n",
              checked, lost, pointsAtRisk, harnessFailures, Seconds(begun, Now()));
  if (!allHit) std::printf("a moment was never hit: that moment went untested\n");
  if (!trouble.empty()) {
    std::printf("replay a failing point with: kill-rerun.exe --points %d --seed %llu --point K, K in",
                options.points, static_cast<unsigned long long>(options.seed));
    for (const int point : trouble) std::printf(" %d", point);
    std::printf("\n");
  }
  return trouble.empty() && allHit ? 0 : 1;
}

}  // namespace
}  // namespace tarn_e2e

int main(int argc, char** argv) {
  try {
    return tarn_e2e::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kill-rerun: %s\n", e.what());
    return 2;
  }
}
