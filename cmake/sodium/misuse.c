/* libsodium's sodium_misuse() lives in core.c beside sodium_init(), which
 * would pull in every primitive's implementation picker; without a handler
 * set (none is) it aborts, and so does this one. */
#include <stdlib.h>

#include "core.h"

void sodium_misuse(void) { abort(); }
