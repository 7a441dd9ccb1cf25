#include "tests/support/RecordingReporter.h"

void RecordingReporter::Box(const std::string& text, const char* caption, BoxIcon icon) {
  BoxRecord box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  box.logBefore = log;
  boxes.push_back(box);
}
