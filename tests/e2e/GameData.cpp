/*
 * Builds the files, patches and expected texts that the end-to-end tests compare against, without
 * storing binaries. MakeVersions ties the data side together: ArchiveLike makes an old file from a
 * seed, Revised derives the new one, MakePatch joins them, and Crc sums both. Randomness comes
 * from Noise objects local to a call, so equal seeds and sizes give equal bytes. The remaining
 * functions build log lines, script XML and system error texts, or detect Wine.
 */
#include "GameData.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "patch/Differ.h"
#include "patch/PatchWriter.h"
#include "tests/support/WideNames.h"

namespace tarn_e2e {

uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Hex(uint32_t value) {
  char text[16];
  // Eight digits with leading zeros, so 0x1f becomes "0x0000001f": ten characters and the
  // terminator, within the 16.
  std::snprintf(text, sizeof text, "0x%.8x", value);
  return text;
}

std::string SystemText(DWORD error) {
  // In UTF-8, as the updater logs it.
  wchar_t wide[1024] = {};
  // No insert arguments are passed, so placeholders such as %1 must stay as they are. If the call
  // fails, the zeroed buffer yields an empty line.
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 wide, 1024, nullptr);
  const std::string text = Utf8Name(wide);
  std::string line;
  for (const char* c = text.c_str(); *c; ++c) {
    if (*c == '\r' || *c == '\n') {
      // A CR LF pair becomes one space: CR adds it, and LF then finds it already there. The space
      // left by the message's final line break is trimmed after the loop.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string Noise::Bytes(size_t count) {
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(Next());
  return out;
}

std::string ArchiveLike(uint32_t seed, size_t size) {
  Noise noise(seed);
  std::string data;
  // The last record may overshoot `size` by its own length, at most about 1200 bytes, so the extra
  // 2048 avoids a reallocation.
  data.reserve(size + 2048);
  for (uint32_t record = 0; data.size() < size; ++record) {
    char name[64];
    std::snprintf(name, sizeof name, "RECORD %07u level=%u flags=%08x\r\n", record, record % 17,
                  record * 2654435761u);
    data += name;
    data += noise.Bytes(200 + (record * 37) % 900);
    data.append(16 + record % 48, '\0');
  }
  return data;
}

std::string Revised(const std::string& old, uint32_t seed) {
  Noise noise(seed);
  std::string data = old;
  for (size_t at = 1000; at + 3 < data.size(); at += 4099) {
    // The XOR is sure to change this byte, while the noise byte three further on may happen to
    // equal the old one.
    data[at] ^= 0x5a;
    data[at + 3] = static_cast<char>(noise.Next());
  }
  // For an old file of 65536 bytes, block is 1536: 1552 bytes go in at 26214, 1152 go out at 45875
  // (counted after the insertion), and the trailer adds 12, so the new file is 412 bytes longer.
  const size_t block = old.size() / 128 + 1024;
  data.insert(old.size() * 2 / 5, "INSERTED BLOCK\r\n" + noise.Bytes(block));
  data.erase(old.size() * 7 / 10, block * 3 / 4);
  data += "TRAILER v2\r\n";
  return data;
}

std::string MakePatch(const std::string& oldData, const std::string& newData) {
  const auto* oldBytes = reinterpret_cast<const unsigned char*>(oldData.data());
  const auto* newBytes = reinterpret_cast<const unsigned char*>(newData.data());
  std::vector<unsigned char> patch;
  if (!patchwriter::AssemblePatch(
          patchwriter::ComputeDifference(oldBytes, oldData.size(), newBytes, newData.size(),
                                         patchwriter::PatchFormat::kBsdiff40),
          9,
          patch))
    throw std::runtime_error("the patch writer failed");
  return std::string(patch.begin(), patch.end());
}

std::string MakeZstdPatch(const std::string& oldData, const std::string& newData) {
  const auto* oldBytes = reinterpret_cast<const unsigned char*>(oldData.data());
  const auto* newBytes = reinterpret_cast<const unsigned char*>(newData.data());
  std::vector<unsigned char> patch;
  // Level 9: the tools' level gains nothing the tests need and costs time.
  if (!patchwriter::AssemblePatch(
          patchwriter::ComputeDifference(oldBytes, oldData.size(), newBytes, newData.size(),
                                         patchwriter::PatchFormat::kZstd),
          patchwriter::PatchFormat::kZstd, 9, patch))
    throw std::runtime_error("the patch writer failed");
  return std::string(patch.begin(), patch.end());
}

Versions MakeVersions(uint32_t seed, size_t size) {
  Versions v;
  v.oldData = ArchiveLike(seed, size);
  // The next seed keeps the revision's noise from repeating the stream the archive was made of.
  v.newData = Revised(v.oldData, seed + 1);
  v.patch = MakePatch(v.oldData, v.newData);
  v.oldCrc = Crc(v.oldData);
  v.newCrc = Crc(v.newData);
  return v;
}

std::string UpdateScript(const std::string& actions) {
  // The actions go in verbatim, so they must already be valid XML.
  return "<?xml version=\"1.0\"?>\n<UpdaterScript>\n" + actions + "</UpdaterScript>\n";
}

bool UnderWine() {
  // Wine's ntdll exports this function and Windows' does not; ntdll is loaded in every process.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

std::string KeptLine(const std::string& install, const std::string& path, int number) {
  return "Keep '" + path + "' as '" + install + "\\TARNUNDO\\" + std::to_string(number) +
         ".old' succeeded\r\n";
}

}  // namespace tarn_e2e
