// libFuzzer target for the update script: the bytes are the updater's
// UpdaterScript.xml, and the updater itself runs them from start to end on a
// machine held in memory (a small installation and a few shipped files, some
// named outside ASCII; a patch engine that answers from the patch file's
// text). A sanitizer report, a nesting scan that counts less than the
// parser's depth, a run that does not end, an end that does not match its
// log, a log or box that is not UTF-8, or any file changed outside the
// install folder and the game's application-data folder is a finding. Each
// script runs twice: as the tests' unstamped updater runs it, and signed for
// a stamped one.
#include <tinyxml.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/RunJournal.h"
#include "core/TargetPath.h"
#include "core/Updater.h"
#include "platform/Utf8.h"
#include "core/XmlLoad.h"
#include "fuzz/XmlDepth.h"
#include "tests/support/TestPublisher.h"
#include "tests/support/TestRig.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every applying run ends with one line in the player's words saying how it
// ended; with the empty table here, the built-in English. The log before it.
std::string WithoutEnding(const std::string& log) {
  for (const Message message : {Message::EndUpToDate, Message::EndIncomplete,
                                Message::EndNothingChanged, Message::EndPutBack,
                                Message::EndNotPutBack}) {
    const std::string line = Localiser::English(message) + "\r\n";
    if (EndsWith(log, line)) return log.substr(0, log.size() - line.size());
  }
  abort();
}

// A changed path must lie inside one of the action folders and name a file
// there that the target rule allows, or be the updater's own folder in the
// first of them or a name of its own there.
void CheckInsideAFolder(const std::string& path, const std::vector<std::string>& folders) {
  const std::string undo = folders[0] + "\\" + kUndoFolder;
  if (path == undo) return;
  if (path.compare(0, undo.size() + 1, undo + "\\") == 0) {
    const std::string name = path.substr(undo.size() + 1);
    Check(name == kJournalName || IsUndoName(name));
    return;
  }
  for (const std::string& folder : folders) {
    const std::string prefix = folder + "\\";
    if (path.compare(0, prefix.size(), prefix) == 0) {
      Check(TargetPathProblem(path.c_str() + prefix.size()) == nullptr);
      return;
    }
  }
  abort();
}

// The updater from start to end on one script: without a key, and stamped
// with the key the script is signed with (shipped files' hashes checked and
// the files held).
void Run(const char* bytes, size_t size, size_t bound, bool signedByPublisher) {
  TestRig rig;
  const std::string install = rig.machine.installPath;
  const std::string appData = rig.machine.appData + "\\Ostrell Works\\orlith";
  rig.files.Put("UpdaterScript.xml", std::string(bytes, size));
  rig.files.Put("Loc.xml", "<loctab/>");
  // Made once: each is a real bzip2-compressed patch, and compressing took
  // most of every run's time.
  static const std::string patchA = ScriptedEngine::PatchFile("new:1.1");
  static const std::string patchB = ScriptedEngine::PatchFile("fail:Corrupt patch\n");
  rig.files.Put("a.bsdiff", patchA);
  rig.files.Put("b.bsdiff", patchB);
  rig.files.Put("new.dat", "1.1");
  rig.files.Put(install + "\\Orlith.exe", "1.0");
  rig.files.Put(install + "\\data\\world.pak", "1.0");
  rig.files.Put(appData + "\\cache.bin", "cache");
  // Names outside ASCII, installed and shipped: Cyrillic, CJK, beyond the
  // BMP (U+1F3AE) and an accent decomposed (e + U+0301).
  rig.files.Put(install + "\\données\\carte.pak", "1.0");
  rig.files.Put(install + "\\Игра\\файл.dat", "1.0");
  rig.files.Put(install + "\\游戏.pak", "1.0");
  rig.files.Put(install + "\\saves\\🎮.sav", "1.0");
  rig.files.Put(install + "\\cafe\xCC\x81.txt", "1.0");
  rig.files.Put(appData + "\\кэш.bin", "cache");
  rig.files.Put("补丁.bsdiff", patchA);
  rig.files.Put("новый.dat", "1.1");
  rig.files.Put("🎮.dat", "1.1");
  // Links another program planted, leading out of the game's folders: to a
  // folder, to a file, on a working name and below application data. What
  // they lead to must be exactly as it was when the run ends.
  const std::string outside = "C:\\outside";
  const std::map<std::string, std::string> outsideFiles = {
      {outside + "\\world.pak", "1.0"}, {outside + "\\precious.dll", "precious"},
      {outside + "\\cache.bin", "cache"}};
  for (const auto& file : outsideFiles) rig.files.Put(file.first, file.second);
  rig.files.links[install + "\\mods"] = outside;
  rig.files.links[install + "\\link.dll"] = outside + "\\precious.dll";
  rig.files.links[install + "\\Orlith.exe.patched"] = outside + "\\precious.dll";
  rig.files.links[appData + "\\shaders"] = outside;
  // Half the scripts meet an installation a signed run recorded at 1.2.
  if (size % 2 == 1) {
    rig.machine.recorded.state = RecordedRelease::State::Recorded;
    rig.machine.recorded.name = "1.2";
    rig.machine.recorded.order = 12;
  }
  static const TestPublisher publisher(1);
  if (signedByPublisher)
    rig.files.Put("UpdaterScript.sig", publisher.Sign(std::string(bytes, size)));
  rig.files.operations.clear();
  rig.files.changes.clear();

  Updater updater(rig.environment, UpdateMode::Apply, signedByPublisher ? &publisher.Key() : nullptr);
  updater.Load();
  const std::string unloaded =
      VersionLine() + (signedByPublisher ? "The update is signed by the publisher of this updater\r\n"
                                    : kNotChecked) +
      "Could not load 'UpdaterScript.xml'\r\n";
  if (bound > kMaxXmlNesting) Check(WithoutEnding(rig.reporter.log) == unloaded);
  // One action a step: a script of this size cannot take more.
  for (size_t step = 0; step < size + 8 && !updater.RunIsOver(); ++step) updater.Step();
  // A run stopped by its check changed nothing.
  if (rig.reporter.log.find("Ready: ") == std::string::npos) Check(rig.files.changes.empty());
  Check(updater.RunIsOver());
  Check(rig.reporter.runOverCalls == 1);
  // A finished run says so last; a failed one ends with a report's empty line.
  const std::string log = WithoutEnding(rig.reporter.log);
  Check(EndsWith(log, updater.State() == Finished ? "Done!\r\n" : "\r\n\r\n") || log == unloaded);

  // Whatever bytes the script's names hold, the player is shown UTF-8.
  Check(IsValidUtf8(rig.reporter.log));
  for (const RecordingReporter::BoxRecord& box : rig.reporter.boxes) Check(IsValidUtf8(box.text));

  // Every shipped file and folder the run held is let go at its end.
  for (const auto& held : rig.files.heldByUpdate) Check(held.second == 0);
  for (const auto& held : rig.files.foldersHeldByUpdate) Check(held.second == 0);

  // Nothing outside the game's folders changed or appeared, through a link or
  // otherwise.
  for (const auto& file : outsideFiles) Check(rig.files.Content(file.first) == file.second);
  for (const std::string& path : rig.files.Paths())
    if (path.compare(0, outside.size() + 1, outside + "\\") == 0)
      Check(outsideFiles.count(path) != 0);

  // Read from the structured record: a path may hold " -> " or end in " failed",
  // which the text one cannot tell from its own words.
  for (const MemoryFileSystem::Change& change : rig.files.changes) {
    CheckInsideAFolder(change.path, {install, appData});
    if (change.operation == "move" || change.operation == "move-over" || change.operation == "link")
      CheckInsideAFolder(change.to, {install, appData});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);

  // The scan against the parser's real depth, on the very text it parses.
  const std::vector<char> text = XmlText(bytes, size);
  const size_t bound = XmlNestingBound(text.data());
  {
    TiXmlDocument direct;
    direct.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
    Check(bound >= ElementDepth(direct));
  }

  for (const bool signedByPublisher : {false, true}) Run(bytes, size, bound, signedByPublisher);
  return 0;
}
