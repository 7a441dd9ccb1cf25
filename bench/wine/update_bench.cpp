// A whole update from start to "Done!" with the real TarnUpdater.exe, its
// time split into parts. Prints figures; it fails only when the run itself
// goes wrong (no "Done!", a message box, a file not brought up to date).
//
//   update-bench.exe --old FILE --new FILE --patch FILE [--updater EXE] [--copies N] [--deletes N]
//                    [--hooked-only]
//   update-bench.exe --release OLD_DIR NEW_DIR PACKAGE_DIR [--updater EXE] [--hooked-only]
//
// The update: one patch of the large file (OLD to NEW through PATCH), N small
// copies (1,000; every other one over an installed file) and N deletes of
// existing application-data files (100), with the stand-in game running, so
// that the updater has to close it. With --release, the update is instead a
// package tarn-pack made from two folders: OLD_DIR installed, PACKAGE_DIR
// shipped (its updater replaced by the one measured), and every file of
// NEW_DIR checked in the installation afterwards.
//
// The split comes from line_times.dll (see line_times.cpp), set desktop-wide
// before the updater starts and taken off once its window shows: the time
// each log append is written to the log file, the spans of the worker's calls
// to the window, and the span of every FlushFileBuffers. The time between two
// appends belongs to the step the two lines frame, less the worker's window
// calls, which are the log's share. The same update is run once without the
// DLL first, to show what the DLL itself costs.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Installation.h"
#include "LineSplit.h"
#include "Player.h"
#include "StandIn.h"
#include "line_times.h"
#include "core/FileContent.h"
#include "win32/Win32FileSystem.h"

namespace tarn_bench {
namespace {

using namespace tarn_e2e;
using namespace line_split;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%.8x", value);
  return text;
}

// Small files of varied bytes, the same on every run.
std::string Bytes(uint32_t seed, size_t count) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

const char kBigTarget[] = "data\\archive.pak";
const char kBigPatch[] = "patches\\archive.pak.bsdiff";

struct Options {
  std::string oldFile, newFile, patchFile;
  // A release: the three folders, in place of the three files.
  std::string oldDir, newDir, packageDir;
  std::string updater = TARN_UPDATER;
  int copies = 1000;
  int deletes = 100;
  bool hookedOnly = false;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (i + 3 < argc && arg == "--release") {
      options.oldDir = NativePath(argv[++i]);
      options.newDir = NativePath(argv[++i]);
      options.packageDir = NativePath(argv[++i]);
    } else if (arg == "--hooked-only") {
      options.hookedOnly = true;
    } else if (hasValue && arg == "--old")
      options.oldFile = NativePath(argv[++i]);
    else if (hasValue && arg == "--new")
      options.newFile = NativePath(argv[++i]);
    else if (hasValue && arg == "--patch")
      options.patchFile = NativePath(argv[++i]);
    else if (hasValue && arg == "--updater")
      options.updater = argv[++i];
    else if (hasValue && arg == "--copies")
      options.copies = std::atoi(argv[++i]);
    else if (hasValue && arg == "--deletes")
      options.deletes = std::atoi(argv[++i]);
    else
      throw std::invalid_argument("unknown argument " + arg);
  }
  const bool pair = !options.oldFile.empty() && !options.newFile.empty() &&
                    !options.patchFile.empty();
  if (pair == !options.packageDir.empty() || options.copies < 0 || options.deletes < 0)
    throw std::invalid_argument(
        "usage: update-bench.exe --old FILE --new FILE --patch FILE [--updater EXE] [--copies N] "
        "[--deletes N]\n       update-bench.exe --release OLD_DIR NEW_DIR PACKAGE_DIR "
        "[--updater EXE] [--hooked-only]");
  return options;
}

int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double g_tickSeconds = 0;
double Seconds(int64_t ticks) { return double(ticks) * g_tickSeconds; }

struct FileFacts {
  uint64_t size = 0;
  uint32_t crc = 0;
};

FileFacts Facts(const std::string& path) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw std::runtime_error("could not open " + path);
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 20]);
  FileFacts facts;
  uLong crc = crc32(0, nullptr, 0);
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer.get(), 1 << 20, &got, nullptr) && got > 0) {
    crc = crc32(crc, buffer.get(), got);
    facts.size += got;
  }
  facts.crc = static_cast<uint32_t>(crc);
  return facts;
}

void CopyInto(const std::string& from, const std::string& to) {
  MakeDirectories(to.substr(0, to.find_last_of('\\')));
  if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
    throw std::runtime_error("could not copy " + from + " to " + to);
  // On the disk before the run, so that its write-back does not land in the
  // updater's flushes.
  Handle file(CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file || !FlushFileBuffers(file.Get())) throw std::runtime_error("could not flush " + to);
}

// Every file under `folder`, as paths relative to it.
void ListFiles(const std::string& folder, const std::string& prefix,
               std::vector<std::string>& files) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) throw std::runtime_error("could not list " + folder);
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ListFiles(folder, prefix + name + "\\", files);
    else
      files.push_back(prefix + name);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

std::string Padded(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", i);
  return text;
}

// The update's world: the installation, the shipped update and the
// application-data files it deletes (removed again if the run left them).
class World {
 public:
  World(const Options& options, const std::string& updater) : install_(updater) {
    if (!options.packageDir.empty()) {
      Release(options, updater);
      return;
    }
    const std::string loc =
        NativePath(updater).substr(0, NativePath(updater).find_last_of('\\')) + "\\Loc.xml";
    if (FileExists(loc)) CopyFileA(loc.c_str(), install_.ShippedPath("Loc.xml").c_str(), FALSE);
    const FileFacts oldFacts = Facts(options.oldFile);
    newFacts_ = Facts(options.newFile);
    oldSize_ = oldFacts.size;
    CopyInto(options.oldFile, install_.InstalledPath(kBigTarget));
    CopyInto(options.patchFile, install_.ShippedPath(kBigPatch));

    std::string xml = "<?xml version=\"1.0\"?>\n<UpdaterScript>\n";
    xml += "<action type=\"patch\" target=\"" + std::string(kBigTarget) + "\" patchFile=\"" +
           kBigPatch + "\" oldCrc=\"" + Hex(oldFacts.crc) + "\" newCrc=\"" + Hex(newFacts_.crc) +
           "\"/>\n";
    MakeDirectories(install_.ShippedPath("files\\small"));
    MakeDirectories(install_.InstalledPath("data\\small"));
    for (int i = 0; i < options.copies; ++i) {
      const std::string name = "small\\" + Padded(i) + ".dat";
      const std::string content = Bytes(1000 + i, 256 + (i * 7919) % 8000);
      install_.WriteShipped("files\\" + name, content);
      if (i % 2 == 0) install_.WriteInstalled("data\\" + name, "the old " + name);
      copies_.push_back({install_.InstalledPath("data\\" + name), content.size()});
      xml +=
          "<action type=\"copy\" source=\"files\\" + name + "\" target=\"data\\" + name + "\"/>\n";
    }
    const std::string appData = Installation::AppDataGameDir();
    for (int i = 0; i < options.deletes; ++i) {
      const std::string name = install_.UniqueName("bench-delete-" + Padded(i)) + ".bin";
      deleted_.push_back(appData + "\\" + name);
      WriteFile(deleted_.back(), "shader cache " + name);
      xml += "<action type=\"delete\" folder=\"appdata\" target=\"" + name + "\"/>\n";
    }
    install_.WriteScript(xml + "</UpdaterScript>\n");
  }
  ~World() {
    for (const std::string& path : deleted_) DeleteFileA(path.c_str());
  }

  // The release's world: its old folder installed, flushed like the large
  // file above, and its package shipped with the updater measured.
  void Release(const Options& options, const std::string& updater) {
    std::vector<std::string> files;
    ListFiles(options.oldDir, "", files);
    for (const std::string& file : files)
      CopyInto(options.oldDir + "\\" + file, install_.InstalledPath(file));
    CopyTree(options.packageDir, install_.ShippedDir());
    if (!CopyFileA(NativePath(updater).c_str(), install_.UpdaterExe().c_str(), FALSE))
      throw std::runtime_error("could not copy " + updater);
    ListFiles(options.newDir, "", files = {});
    for (const std::string& file : files) {
      const FileFacts facts = Facts(options.newDir + "\\" + file);
      released_.push_back({file, facts});
      newBytes_ += facts.size;
    }
    ListFiles(options.oldDir, "", files = {});
    for (const std::string& file : files) oldSize_ += Facts(options.oldDir + "\\" + file).size;
  }

  Installation& Install() { return install_; }
  bool IsRelease() const { return !released_.empty(); }
  size_t ReleaseFiles() const { return released_.size(); }
  std::string BigTarget() const { return install_.InstalledPath(kBigTarget); }
  const FileFacts& NewFacts() const { return newFacts_; }
  uint64_t OldSize() const { return oldSize_; }
  uint64_t NewBytes() const { return newBytes_; }

  // What the run left undone; empty when the update is complete.
  std::vector<std::string> Undone() const {
    std::vector<std::string> problems;
    if (IsRelease()) {
      // Every new file as it is, and nothing else left in the installation.
      for (const auto& [file, facts] : released_) {
        const std::string path = install_.InstalledPath(file);
        if (!FileExists(path)) {
          problems.push_back("missing: " + path);
          continue;
        }
        const FileFacts installed = Facts(path);
        if (installed.size != facts.size || installed.crc != facts.crc)
          problems.push_back("not the new version: " + path);
      }
      std::vector<std::string> left;
      ListFiles(install_.InstallDir(), "", left);
      if (left.size() != released_.size())
        problems.push_back(std::to_string(left.size()) + " files in the installation, not " +
                           std::to_string(released_.size()));
      return problems;
    }
    for (const auto& [path, size] : copies_) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
          data.nFileSizeLow != size)
        problems.push_back("not copied: " + path);
    }
    for (const std::string& path : deleted_)
      if (FileExists(path)) problems.push_back("not deleted: " + path);
    return problems;
  }

 private:
  Installation install_;
  FileFacts newFacts_;
  uint64_t oldSize_ = 0;  // a release's: all of its old files
  uint64_t newBytes_ = 0;
  std::vector<std::pair<std::string, FileFacts>> released_;
  std::vector<std::pair<std::string, size_t>> copies_;
  std::vector<std::string> deleted_;
};

// The hook, desktop-wide, so that the DLL is in the updater before its first
// log line; set before the stand-in game starts, so that the game does not
// load the DLL in the middle of closing.
class Hook {
 public:
  Hook() : module_(LoadLibraryA(NativePath(TARN_LINE_TIMES).c_str())) {
    if (!module_) throw std::runtime_error("could not load " + std::string(TARN_LINE_TIMES));
    auto proc = reinterpret_cast<HOOKPROC>(
        reinterpret_cast<void*>(GetProcAddress(module_, line_times::kCallProc)));
    hook_ = proc ? SetWindowsHookExA(WH_CALLWNDPROC, proc, module_, 0) : nullptr;
    if (!hook_) throw std::runtime_error("could not set the hook of line_times.dll");
  }
  ~Hook() {
    Off();
    FreeLibrary(module_);
  }
  // Once the updater's window shows, the DLL is in it for good: from then on
  // the hook would only cost every message of every thread a round trip.
  void Off() {
    if (hook_) UnhookWindowsHookEx(hook_);
    hook_ = nullptr;
  }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

 private:
  HMODULE module_;
  HHOOK hook_ = nullptr;
};

// The cores the updater may use: this process's, which it inherits.
unsigned CoreCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(__builtin_popcountll(process));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::string Thousands(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

struct Outcome {
  std::vector<std::string> problems;
  double toOk = 0;  // start to OK seen enabled (polled every 20 ms)
  uint64_t peakMemory = 0;  // the updater's peak working set, read while it waits for OK
  Records records;
  int64_t started = 0;
  double resultCrcSeconds = 0;
  uint64_t oldSize = 0, newSize = 0;
};

// One whole update in a fresh world, with the hook or without.
Outcome Update(const Options& options, bool hooked) {
  Outcome outcome;
  World world(options, options.updater);
  outcome.oldSize = world.OldSize();
  outcome.newSize = world.IsRelease() ? world.NewBytes() : world.NewFacts().size;
  const std::string recordsPath = world.Install().Root() + "\\line-times.bin";
  const std::string marker = world.Install().Root() + "\\game-closed.txt";
  std::string log;
  std::vector<MessageBoxRecord> boxes;
  DWORD exitCode = 0;
  {
    std::unique_ptr<Hook> hook;
    if (hooked) hook = std::make_unique<Hook>();
    StandInGame game(TARN_STANDIN);
    game.Start(marker);
    Player player(world.Install().UpdaterExe());
    if (hooked) SetEnvironmentVariableA(line_times::kOutputVariable, recordsPath.c_str());
    outcome.started = Now();
    player.Start(world.Install().ElsewhereDir());
    SetEnvironmentVariableA(line_times::kOutputVariable, nullptr);
    player.WaitForWindow();
    if (hook) hook->Off();
    player.RunToEnd(30 * 60 * 1000);
    outcome.toOk = Seconds(Now() - outcome.started);
    outcome.peakMemory = player.PeakMemory();
    log = player.Log();
    boxes = player.MessageBoxes();
    player.PressOk();
    if (!player.WaitForExit(60000)) throw std::runtime_error("the updater did not exit after OK");
    exitCode = player.ExitCode();
  }

  std::vector<std::string>& problems = outcome.problems;
  problems = world.Undone();
  // "Done!", then the one line in the player's words that ends every run.
  const std::string done = "Done!\r\n";
  const size_t doneAt = log.rfind(done);
  if (doneAt == std::string::npos ||
      log.find("\r\n", doneAt + done.size()) != log.size() - 2)
    problems.push_back("the log does not end with Done! and the run's last line");
  if (log.find("Retrying") != std::string::npos) problems.push_back("the log shows retries");
  for (const MessageBoxRecord& box : boxes) problems.push_back("message box: " + box.text);
  if (exitCode != 0) problems.push_back("exit code " + std::to_string(exitCode));
  if (!FileExists(marker)) problems.push_back("the stand-in game was not asked to close");
  // The result's checksum once more, now that it is the target and in the
  // page cache as the updater left it: by this build's FileCrc32, the
  // updater's own unless --updater names one from another build.
  if (!world.IsRelease()) {
    const int64_t crcStart = Now();
    Win32FileSystem files;
    const uint32_t resultCrc = FileCrc32(files, world.BigTarget());
    outcome.resultCrcSeconds = Seconds(Now() - crcStart);
    if (resultCrc != world.NewFacts().crc)
      problems.push_back("the large file is not the new version");
  }
  if (hooked) {
    outcome.records = ParseRecords(ReadFile(recordsPath));
    if (outcome.records.text != log)
      problems.push_back("the records do not hold the log the window shows");
  }
  return outcome;
}

// The intervals by the kinds of the lines around them, the largest first.
void PrintKinds(const Split& split) {
  std::vector<std::pair<std::string, Interval>> kinds(split.byKinds.begin(), split.byKinds.end());
  std::sort(kinds.begin(), kinds.end(),
            [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
  std::printf("\n%-62s %8s %9s %9s\n", "between the lines", "count", "seconds", "ms each");
  for (size_t i = 0; i < kinds.size() && i < 16; ++i)
    std::printf("%-62s %8zu %9.3f %9.3f\n", kinds[i].first.c_str(), kinds[i].second.count,
                kinds[i].second.seconds, 1000 * kinds[i].second.seconds / double(kinds[i].second.count));
}

// The program's file calls outside its main thread, the costliest first.
void PrintCalls(const Records& records) {
  std::vector<line_times::CallTotal> calls = records.calls;
  std::sort(calls.begin(), calls.end(),
            [](const auto& a, const auto& b) { return a.ticks > b.ticks; });
  std::printf("\n%-40s %9s %9s %9s\n", "file calls (not the window's thread)", "count", "seconds",
              "us each");
  for (const line_times::CallTotal& call : calls) {
    if (call.count == 0) continue;
    const double seconds = double(call.ticks) / double(records.frequency);
    std::printf("%-40s %9u %9.3f %9.1f\n", call.name, call.count, seconds, 1e6 * seconds / call.count);
  }
}

// A release of many files: the run's time by part, then by the kinds of
// the lines around each step, the largest first, with their share of each
// patch action.
int RunRelease(const Options& options) {
  std::printf("update-bench: %s\n  release %s -> %s, package %s; %u cores\n",
              NativePath(options.updater).c_str(), options.oldDir.c_str(),
              options.newDir.c_str(), options.packageDir.c_str(), CoreCount());
  std::fflush(stdout);
  // The run without the DLL only shows what the hook costs; --hooked-only
  // leaves it out.
  const Outcome plain = options.hookedOnly ? Outcome() : Update(options, false);
  const Outcome measured = Update(options, true);
  for (const Outcome* outcome : {&plain, &measured})
    for (const std::string& problem : outcome->problems)
      std::printf("FAILED: %s\n", problem.c_str());
  if (!plain.problems.empty() || !measured.problems.empty()) return 1;

  const Split split = Attribute(measured.records, measured.started);
  size_t patches = 0;
  for (const Line& line : measured.records.lines)
    if (line.text.compare(0, 11, "ApplyPatch ") == 0) ++patches;
  std::printf("\n%s of %s bytes of old files, %zu patch actions\n",
              Thousands(measured.newSize).c_str(), Thousands(measured.oldSize).c_str(), patches);
  const struct {
    Part part;
    const char* name;
  } parts[] = {
      {kStartUp, "start-up: process start to the first line"},
      {kCheck, "the check"},
      {kClosing, "closing the game (after the request)"},
      {kOldCrc, "checksums of the old files"},
      {kEngineAndResultCrc, "engine and the result's checksum"},
      {kFlushAndDelete, "flush of the results and delete of the targets"},
      {kRename, "renames of the results"},
      {kOther, "other steps (between the actions' other lines)"},
  };
  std::printf("\n%-50s %9s %9s\n", "part", "seconds", "ms/patch");
  for (const auto& part : parts)
    std::printf("%-50s %9.3f %9.3f\n", part.name, split.seconds[part.part],
                1000 * split.seconds[part.part] / double(std::max<size_t>(patches, 1)));
  std::printf("%-50s %9.3f %9.3f  (FlushFileBuffers %.3f s in all)\n",
              "log: the worker's calls to the window", split.logSeconds,
              1000 * split.logSeconds / double(std::max<size_t>(patches, 1)),
              split.flushSeconds[kFlushAndDelete]);
  std::printf("%-50s %9.3f\n", "the request to close the game", split.closeSeconds);
  std::printf("%-50s %9.3f  start to \"Done!\"\n", "total", split.total);

  PrintKinds(split);
  PrintCalls(measured.records);
  std::printf(
      "\nstart to OK enabled (seen by polling every 20 ms): %.3f s with the hook DLL, "
      "%.3f s without it\n",
      measured.toOk, plain.toOk);
  std::printf("the updater's peak working set: %.1f MiB with the hook DLL, %.1f MiB without it\n",
              double(measured.peakMemory) / (1 << 20), double(plain.peakMemory) / (1 << 20));
  std::printf("%zu log lines in %zu appends (at most %zu lines in one)\n", split.lines,
              split.messages, split.mostLinesInAMessage);
  return 0;
}

int Run(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (options.updater.empty())
    throw std::runtime_error("TarnUpdater.exe is not part of this build");
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_tickSeconds = 1.0 / double(frequency.QuadPart);
  if (!options.packageDir.empty()) return RunRelease(options);
  std::printf(
      "update-bench: %s\n  patch %s bytes, %d small copies, %d application-data deletes; "
      "%u cores\n",
      NativePath(options.updater).c_str(), Thousands(Facts(options.patchFile).size).c_str(),
      options.copies, options.deletes, CoreCount());
  std::fflush(stdout);

  // First without the DLL: what the hook itself costs shows against it.
  const Outcome plain = options.hookedOnly ? Outcome() : Update(options, false);
  const Outcome measured = Update(options, true);
  for (const Outcome* outcome : {&plain, &measured})
    for (const std::string& problem : outcome->problems)
      std::printf("FAILED: %s\n", problem.c_str());
  if (!plain.problems.empty() || !measured.problems.empty()) return 1;

  const Split split = Attribute(measured.records, measured.started);
  const double oldCrc = split.seconds[kOldCrc];
  // The result is checksummed by the same code right after the engine: at
  // the rate just measured on the old file.
  const double resultCrc = oldCrc * double(measured.newSize) / double(measured.oldSize);
  const double engine = split.seconds[kEngineAndResultCrc] - resultCrc;
  const double flush = split.flushSeconds[kFlushAndDelete];
  const double replace = split.seconds[kFlushAndDelete] - flush + split.seconds[kRename];
  const double mib = 1024.0 * 1024.0;
  auto rate = [](double mebibytes, double seconds) {
    return seconds > 0 ? std::to_string(static_cast<long>(mebibytes / seconds)) + " MiB/s"
                       : std::string("(no time seen)");
  };

  struct Row {
    const char* name;
    double seconds;
    std::string note;
  };
  char note[256];
  std::vector<Row> rows;
  std::snprintf(note, sizeof note, "the request to close (SendMessageTimeout) %.3f s",
                split.closeSeconds);
  rows.push_back({"closing the game", split.closeSeconds + split.seconds[kClosing], note});
  std::snprintf(note, sizeof note, "%s bytes, %s", Thousands(measured.oldSize).c_str(),
                rate(double(measured.oldSize) / mib, oldCrc).c_str());
  rows.push_back({"checksum of the old file", oldCrc, note});
  std::snprintf(
      note, sizeof note,
      "%s bytes at the old file's rate; this build's FileCrc32 on it after the run: %.3f s",
      Thousands(measured.newSize).c_str(), measured.resultCrcSeconds);
  rows.push_back({"checksum of the result", resultCrc, note});
  std::snprintf(note, sizeof note, "%s of new file",
                rate(double(measured.newSize) / mib, engine).c_str());
  rows.push_back({"engine", engine, note});
  rows.push_back({"flush of the result to the disk", flush, "FlushFileBuffers"});
  std::snprintf(note, sizeof note, "delete %.3f s, rename %.3f s",
                split.seconds[kFlushAndDelete] - flush, split.seconds[kRename]);
  rows.push_back({"replacement of the target", replace, note});
  // Told apart only when each line comes on its own (two where one call logs two).
  const bool perLine = split.mostLinesInAMessage <= 2;
  std::snprintf(note, sizeof note, "%.2f ms each; FlushFileBuffers %.3f s",
                1000 * split.seconds[kCopies] / std::max(1, options.copies),
                split.flushSeconds[kCopies]);
  if (perLine)
    std::snprintf(note + std::strlen(note), sizeof note - std::strlen(note),
                  "; \"Dest:\" to \"Copy ...\" %.3f s", split.copyFileOps);
  rows.push_back({"copies", split.seconds[kCopies], note});
  std::snprintf(note, sizeof note, "%.2f ms each",
                1000 * split.seconds[kDeletes] / std::max(1, options.deletes));
  rows.push_back({"deletes", split.seconds[kDeletes], note});
  std::snprintf(note, sizeof note, "%.2f ms per line",
                1000 * split.logSeconds / double(split.lines));
  rows.push_back({"log: the worker's calls to the window", split.logSeconds, note});
  rows.push_back({"start-up: process start to the first line", split.seconds[kStartUp], ""});
  rows.push_back({"other bookkeeping", split.seconds[kOther], "between the steps' lines"});

  std::printf("\n%-42s %9s %7s\n", "part", "seconds", "share");
  double sum = 0;
  for (const Row& row : rows) {
    std::printf("%-42s %9.3f %6.1f%%  %s\n", row.name, row.seconds, 100 * row.seconds / split.total,
                row.note.c_str());
    sum += row.seconds;
  }
  std::printf("%-42s %9.3f %6.1f%%  start to \"Done!\" (the parts sum to %.3f s)\n", "total",
              split.total, 100.0, sum);
  PrintKinds(split);
  PrintCalls(measured.records);
  std::printf(
      "\nstart to OK enabled (seen by polling every 20 ms): %.3f s with the hook DLL, "
      "%.3f s without it\n",
      measured.toOk, plain.toOk);
  std::printf("the updater's peak working set: %.1f MiB with the hook DLL, %.1f MiB without it\n",
              double(measured.peakMemory) / (1 << 20), double(plain.peakMemory) / (1 << 20));
  std::printf(
      "%zu log lines in %zu appends (at most %zu lines in one): each part is resolved to "
      "the append that ends it; timer %.2f us\n",
      split.lines, split.messages, split.mostLinesInAMessage, 1e6 * g_tickSeconds);
  // A window that gathers lines blurs the steps between them together.
  if (split.mostLinesInAMessage > 2)
    std::printf(
        "the window took up to %zu lines in one append: the ends of a part are known to "
        "the append that brought its lines, and the steps between lines of one append go "
        "to the part its first line names\n",
        split.mostLinesInAMessage);
  return 0;
}

}  // namespace
}  // namespace tarn_bench

int main(int argc, char** argv) {
  try {
    return tarn_bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update-bench: %s\n", e.what());
    return 2;
  }
}
