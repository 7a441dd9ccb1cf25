#pragma once

#include <cstddef>

// The publisher's key is stamped into TarnUpdater.exe after it is built: tarn-pack finds the
// marker (exactly once in the file) and writes the 32-byte Ed25519 public key right after its
// terminating NUL. All zero bytes there mean the updater was never stamped.
#define TARN_KEY_SLOT_MARKER "TARN-UPDATER-PUBLISHER-KEY-SLOT1"
constexpr size_t kKeySlotMarkerSize = sizeof(TARN_KEY_SLOT_MARKER);  // 33, the NUL included
constexpr size_t kKeySlotKeySize = 32;
