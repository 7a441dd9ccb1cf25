/*
 * Reads which release an update script brings and decides whether running it would take the
 * installation back. The script's XML becomes a form, a name and an order, which are then weighed
 * against the recorded release; the answer is a sentence saying what is wrong, or an empty string.
 */
#include "core/Release.h"

#include <tinyxml.h>

#include "core/Text.h"
#include "platform/Utf8.h"

namespace {

// A release's name is shown in boxes and kept in the registry.
constexpr size_t kLongestName = 100;

// Decimal digits only, 0 to 4294967295: no sign, no space, no hex.
bool ParseOrder(const char* text, uint32_t& order) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return false;
    value = value * 10 + uint64_t(*at - '0');
    // Checked after each digit, so the next multiplication cannot overflow 64 bits: 4294967296 is
    // refused at its tenth digit.
    if (value > UINT32_MAX) return false;
  }
  order = static_cast<uint32_t>(value);
  return true;
}

bool IsShowableName(const std::string& name) {
  if (name.empty() || name.size() > kLongestName || !IsValidUtf8(name.c_str())) return false;
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// How a recorded release is named to the player: its name, else its order.
std::string Shown(const RecordedRelease& recorded) {
  if (IsShowableName(recorded.name)) return recorded.name;
  return Format("the release of order %u", recorded.order);
}

}  // namespace

ScriptRelease ReadScriptRelease(const TiXmlDocument& script) {
  ScriptRelease release;
  const TiXmlElement* root = script.FirstChildElement("UpdaterScript");
  const TiXmlElement* element = root ? root->FirstChildElement("release") : nullptr;
  if (element == nullptr) return release;
  // Set before the checks, so each early return below carries it along with its problem; only the
  // last step makes it Given.
  release.form = ScriptRelease::Form::Malformed;
  if (element->NextSiblingElement("release") != nullptr) {
    release.problem = "The update script names its release more than once";
    return release;
  }
  const char* name = element->Attribute("name");
  if (name == nullptr || !IsShowableName(name)) {
    release.problem = "The update script's release has no name of 1 to 100 characters of text";
    return release;
  }
  if (!ParseOrder(element->Attribute("order"), release.order)) {
    release.problem =
        "The update script's release has no 'order' that is a number from 0 to 4294967295";
    return release;
  }
  release.name = name;
  release.form = ScriptRelease::Form::Given;
  return release;
}

std::string WayBackProblem(const ScriptRelease& release, const RecordedRelease& recorded) {
  // Comes before the look at the record, so a malformed release is refused even where no release
  // is recorded.
  if (release.form == ScriptRelease::Form::Malformed) return release.problem;
  if (recorded.state != RecordedRelease::State::Recorded) return std::string();
  if (release.form == ScriptRelease::Form::None)
    return "This update does not say which release it brings, so it could bring Orlith back "
           "from " + Shown(recorded) + ".";
  // With order 7 recorded, 7 and 8 pass and 6 is refused.
  if (release.order >= recorded.order) return std::string();
  return "This update would bring Orlith back to " + release.name + "; it is at " +
         Shown(recorded) + ".";
}
