#pragma once

#include <cstddef>
#include <string>

#include "core/Signature.h"

// The publisher's key stamped into a copy of TarnUpdater.exe, in the slot
// core/KeySlot.h describes.

// Where the key's 32 bytes lie in `exe`: right after the marker, which must
// occur exactly once.
bool FindKeySlot(const unsigned char* exe, size_t size, size_t& offset, std::string& error);

// Writes `key` into the slot of `exe`, a Windows program in memory. Refused
// for a file that is not one, has no slot or more than one, or carries an
// Authenticode signature, which the change would break. The PE checksum is
// left as it is: Windows checks it only for drivers, and Authenticode
// signing afterwards writes it anew.
bool StampKey(unsigned char* exe, size_t size, const PublisherKey& key, std::string& error);
