/*
 * Appends a BoxRecord for each box, plain or wide, in the order shown.
 */
#include "tests/support/RecordingReporter.h"

void RecordingReporter::Box(const std::string& text, const char* caption, BoxIcon icon) {
  BoxRecord box;
  box.text = text;
  box.caption = caption;
  box.icon = icon;
  box.logBefore = log;
  boxes.push_back(box);
}

void RecordingReporter::WideBox(const WideText& text) {
  BoxRecord box;
  // Copies up to the first zero unit, so the text must end with one.
  box.wideText = reinterpret_cast<const char16_t*>(text.Data());
  box.wide = true;
  box.logBefore = log;
  boxes.push_back(box);
}
