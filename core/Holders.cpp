#include "core/Holders.h"

#include <cstdint>
#include <vector>

#include "platform/Utf8.h"

namespace {

// A window title is up to 255 characters; a box lists several holders.
constexpr size_t kNameLimit = 64;
constexpr size_t kListedHolders = 5;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed sequence at `at` (ShownUtf8 leaves only
// those and ASCII escapes), and its length.
uint32_t CodePointAt(const std::string& text, size_t at, size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) length = text.size() - at;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i)
    value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return value;
}

// Characters that change how the rest of a line reads (line breaks, bells,
// the C1 controls, the marks that reverse or hide text) rather than show.
bool IsControl(uint32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F) || (value >= 0x200B && value <= 0x200F) ||
         (value >= 0x2028 && value <= 0x202E) || (value >= 0x2060 && value <= 0x2069) ||
         value == 0xFEFF;
}

std::string Escaped(uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown = value < 0x100 ? "\\x" : "\\u";
  for (int shift = value < 0x100 ? 4 : 12; shift >= 0; shift -= 4) shown += kHex[(value >> shift) & 0xF];
  return shown;
}

std::string Described(const FileHolder& holder) {
  const std::string name = ShownForeignText(holder.name, kNameLimit);
  const std::string exe = ShownForeignText(holder.exe, kNameLimit);
  const std::string process = "process " + std::to_string(holder.processId);
  if (name.empty() && exe.empty()) return process;
  if (name.empty()) return exe + " (" + process + ")";
  if (exe.empty()) return name + " (" + process + ")";
  return name + " (" + exe + ", " + process + ")";
}

}  // namespace

std::string ShownForeignText(const std::string& text, size_t limit) {
  // Cut between characters of the text as it came, so that the cut never
  // splits a sequence into bytes of its own.
  size_t end = 0, characters = 0;
  while (end < text.size() && characters < limit) {
    ++end;
    while (end < text.size() && IsContinuation(static_cast<unsigned char>(text[end]))) ++end;
    ++characters;
  }
  const std::string kept = ShownUtf8(text.substr(0, end));
  std::string shown;
  for (size_t at = 0; at < kept.size();) {
    size_t length = 1;
    const uint32_t value = CodePointAt(kept, at, length);
    if (IsControl(value))
      shown += Escaped(value);
    else
      shown.append(kept, at, length);
    at += length;
  }
  if (end < text.size()) shown += "...";
  return shown;
}

std::string HoldersOf(Machine& machine, const std::string& path) {
  const std::vector<FileHolder> holders = machine.Holders(path);
  std::string list;
  for (size_t i = 0; i < holders.size() && i < kListedHolders; ++i)
    list += (i > 0 ? ", " : "") + Described(holders[i]);
  if (holders.size() > kListedHolders)
    list += " and " + std::to_string(holders.size() - kListedHolders) + " more";
  return list;
}

std::string InUseBy(Machine& machine, const std::string& path) {
  const std::string holders = HoldersOf(machine, path);
  return holders.empty() ? std::string() : "'" + path + "' is in use by " + holders;
}
