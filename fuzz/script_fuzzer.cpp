// libFuzzer target for the update script: the bytes are loaded as the
// updater loads UpdaterScript.xml, and every action is read as the
// interpreter reads it, its target put to the path rule; the file operations
// are replaced by a recorder. A sanitizer report, a nesting scan that counts
// less than the parser's depth, or an action read inconsistently is a finding.
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/XmlDepth.h"
#include "script/ActionReader.h"
#include "script/TargetPath.h"
#include "script/XmlLoad.h"

namespace {

// What the updater would have done, as far as the actions go.
struct Recorder {
  std::vector<std::string> operations;
  std::vector<std::string> failedCopies;

  void Target(const char* kind, const char* target) {
    const char* problem = TargetPathProblem(target);
    if (problem != nullptr && *problem == '\0') abort();  // a refusal must say why
    operations.push_back(std::string(kind) + (problem ? " refused " : " ") + target);
  }
};

void Check(bool condition) {
  if (!condition) abort();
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

  TiXmlDocument script;
  const bool loaded = ParseXmlBytes(script, bytes, size);
  if (bound > kMaxXmlNesting) Check(!loaded && script.FirstChild() == nullptr);
  // As LoadScript: a script that failed to parse runs nothing.
  if (!loaded || script.FirstChildElement("UpdaterScript") == nullptr) return 0;

  Recorder recorder;
  for (const TiXmlElement* element = FirstAction(&script); element != nullptr;
       element = NextAction(element)) {
    const ScriptAction action = ReadAction(*element);
    switch (action.kind) {
      case ActionKind::Untyped:
      case ActionKind::Ignored:
        Check(action.missing == nullptr);
        break;
      case ActionKind::Patch:
        if (action.missing != nullptr) {
          Check(action.target == nullptr);
          return 0;  // the run ends there
        }
        recorder.Target("patch", action.target);
        break;
      case ActionKind::Copy:
        if (action.missing != nullptr) {
          Check(action.source == nullptr || action.target == nullptr);
          recorder.failedCopies.push_back(FailedCopyName(action));
        } else {
          recorder.Target("copy", action.target);
        }
        break;
      case ActionKind::Delete:
        if (action.missing != nullptr) {
          Check(action.target == nullptr);
        } else {
          recorder.Target("delete", action.target);
        }
        break;
    }
  }
  return 0;
}
