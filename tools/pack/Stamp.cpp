/*
 * Puts a public key into an executable image held in memory. StampKey has HasAuthenticode read the
 * PE headers, then FindKeySlot search the whole image for the marker, and copies the key only
 * after both succeed, so a refusal leaves the image unchanged.
 */
#include "tools/pack/Stamp.h"

#include <cstdint>
#include <cstring>

#include "core/KeySlot.h"

namespace {

// Reads from the last byte down, so the first ends up lowest: 0b 01 gives 0x10b on any host. count
// is at most 4, the width of the result.
uint32_t Little(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// Whether the security data directory (index 4 of the optional header's
// directories) names a certificate table. False with `error` set for a file
// that is no PE image.
bool HasAuthenticode(const unsigned char* exe, size_t size, bool& signedImage,
                     std::string& error) {
  // Set in advance for the early returns below and cleared once the headers have proved readable.
  error = "it is not a Windows program (no PE header)";
  // The DOS header takes 0x40 bytes, and its last four, at 0x3c, give the offset of the PE header.
  if (size < 0x40 || exe[0] != 'M' || exe[1] != 'Z') return false;
  const uint32_t pe = Little(exe + 0x3c, 4);
  constexpr size_t kFileHeader = 20;
  // pe is compared with size first, since the unsigned subtraction would otherwise wrap. The rest
  // must hold the signature, the file header and the two bytes of magic: 26 in all.
  if (pe > size || size - pe < 4 + kFileHeader + 2 || memcmp(exe + pe, "PE\0\0", 4) != 0)
    return false;
  const size_t optional = pe + 4 + kFileHeader;
  const uint32_t optionalSize = Little(exe + pe + 4 + 16, 2);
  const uint32_t magic = Little(exe + optional, 2);
  // Where NumberOfRvaAndSizes stands; the directories follow it.
  size_t count;
  if (magic == 0x10b) count = 92;        // PE32
  else if (magic == 0x20b) count = 108;  // PE32+
  else return false;
  // The optional header must reach past the directory count, 96 bytes for PE32 and 112 for PE32+,
  // and lie within the file.
  if (optionalSize < count + 4 || size - optional < optionalSize) return false;
  constexpr uint32_t kSecurity = 4;
  const uint32_t directories = Little(exe + optional + count, 4);
  signedImage = false;
  // The entry exists only if the count goes beyond index 4 and the header has room for five
  // entries of 8 bytes, 136 bytes in PE32. Otherwise the image counts as unsigned.
  if (directories > kSecurity && optionalSize >= count + 4 + (kSecurity + 1) * 8) {
    const unsigned char* entry = exe + optional + count + 4 + kSecurity * 8;
    signedImage = Little(entry, 4) != 0 || Little(entry + 4, 4) != 0;
  }
  error.clear();
  return true;
}

}  // namespace

bool FindKeySlot(const unsigned char* exe, size_t size, size_t& offset, std::string& error) {
  static const char kMarker[] = TARN_KEY_SLOT_MARKER;
  static_assert(sizeof kMarker == kKeySlotMarkerSize, "the marker's NUL is part of it");
  size_t found = 0, at = 0;
  // Written as a sum because size minus the marker's length would wrap for a file shorter than the
  // marker.
  for (size_t i = 0; i + kKeySlotMarkerSize <= size; ++i) {
    if (exe[i] != kMarker[0] || memcmp(exe + i, kMarker, kKeySlotMarkerSize) != 0) continue;
    ++found;
    at = i;
  }
  if (found != 1) {
    error = found == 0 ? "it has no key slot (an updater from before signed updates?)"
                       : "its key slot marker occurs " + std::to_string(found) +
                             " times, so the slot is not known";
    return false;
  }
  // The loop found the whole marker inside the image, so this subtraction cannot wrap.
  if (size - at - kKeySlotMarkerSize < kKeySlotKeySize) {
    error = "its key slot is cut short by the end of the file";
    return false;
  }
  offset = at + kKeySlotMarkerSize;
  return true;
}

bool StampKey(unsigned char* exe, size_t size, const PublisherKey& key, std::string& error) {
  static_assert(sizeof key == kKeySlotKeySize, "the slot holds one key");
  bool signedImage = false;
  size_t offset = 0;
  if (!HasAuthenticode(exe, size, signedImage, error)) return false;
  if (signedImage) {
    error = "it already carries an Authenticode signature, which stamping the key would break: "
            "pack the unsigned updater, then sign the packed TarnUpdater.exe";
    return false;
  }
  if (!FindKeySlot(exe, size, offset, error)) return false;
  // FindKeySlot has made sure that a full key's length follows offset.
  memcpy(exe + offset, key.data(), key.size());
  return true;
}
