/*
 * Turns the eight bytes of a patch integer into an int32_t, leaving value untouched when it
 * refuses them.
 */
#include "patch/PatchInteger.h"

bool DecodePatchInteger(const unsigned char bytes[8], int32_t& value) {
  if (bytes[4] != 0 || bytes[5] != 0 || bytes[6] != 0 || (bytes[7] & 0x7F) != 0 ||
      (bytes[3] & 0x80) != 0) {
    return false;
  }
  const uint32_t magnitude = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                             uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // magnitude < 2^31 here, so negating it cannot overflow.
  const int32_t signedMagnitude = int32_t(magnitude);
  // Bytes 05 00 00 00 00 00 00 80 give -5.
  value = (bytes[7] & 0x80) != 0 ? -signedMagnitude : signedMagnitude;
  return true;
}
