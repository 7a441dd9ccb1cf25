#pragma once

#include <string>

// A JSON string of UTF-8 text, quotes included: the launcher's progress
// lines and the tools' reports and events all write their texts so.
// Control characters are escaped; the text's other bytes go as they are,
// so a caller with text that may not be UTF-8 makes it so first.
std::string JsonString(const std::string& utf8);
