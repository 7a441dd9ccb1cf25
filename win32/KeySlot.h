#pragma once

#include "core/Signature.h"

// The publisher's key that tarn-pack stamped into this program's file, or
// false when it was never stamped (the build as it comes, the tests' own).
bool StampedPublisherKey(PublisherKey& key);
