#pragma once

#include "core/Sha256.h"

class TiXmlDocument;

// Whether a signed script vouches for the Loc.xml beside it (its
// <loc sha256>): an elevated window showing a stranger's words ("download
// the fix from ...") is as much a door as a swapped file. Null when it does;
// else why not, for the log. `read`: there was a Loc.xml to read, of SHA-256
// `digest`.
const char* UnvouchedTable(const TiXmlDocument& script, bool read, const Sha256Digest& digest);
