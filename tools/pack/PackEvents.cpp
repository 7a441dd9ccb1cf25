/*
 * Sends each message of a run to standard output or standard error, as the json and quiet flags
 * decide. Every write goes through Say, which passes it to the Progress object while one is set.
 */
#include "tools/pack/PackEvents.h"

#include "tools/ToolText.h"

void PackEvents::Say(FILE* stream, const std::string& text) {
  if (progress_ != nullptr) {
    progress_->Say(stream, text);
  } else {
    PrintText(stream, text);
  }
}

void PackEvents::Warning(const std::string& text) {
  if (quiet_) return;
  if (json_) Say(out_, "{\"event\":\"warning\",\"message\":" + JsonString(text) + "}\n");
  else Say(err_, "tarn-pack: warning: " + text + "\n");
}

void PackEvents::Error(const std::string& text) {
  if (json_) Say(out_, "{\"event\":\"error\",\"message\":" + JsonString(text) + "}\n");
  else Say(err_, "tarn-pack: " + text + "\n");
}

// The quiet flag is not looked at here: a caller that wants -q to hold for its text has to test
// quiet() itself.
void PackEvents::Text(const std::string& text) {
  if (!json_) Say(out_, text);
}

void PackEvents::Json(const std::string& object) {
  if (json_ && !quiet_) Say(out_, object + "\n");
}
