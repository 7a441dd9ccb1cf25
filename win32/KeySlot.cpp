#include "win32/KeySlot.h"

#include "core/KeySlot.h"

namespace {

struct Slot {
  char marker[kKeySlotMarkerSize];
  unsigned char key[kKeySlotKeySize];
};
static_assert(sizeof(Slot) == kKeySlotMarkerSize + kKeySlotKeySize, "the stamp is one run of bytes");

// Volatile: the key is changed in the file after the build, so the compiler
// must not fold the all-zero bytes it sees here into the code that reads them.
__attribute__((used)) volatile const Slot slot = {TARN_KEY_SLOT_MARKER, {}};

}  // namespace

bool StampedPublisherKey(PublisherKey& key) {
  bool stamped = false;
  for (size_t i = 0; i < kKeySlotKeySize; ++i) {
    key[i] = slot.key[i];
    stamped = stamped || key[i] != 0;
  }
  return stamped;
}
