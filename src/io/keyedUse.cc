// Ending what a keyed run holds.
#include "io/keyedUse.h"

#include <sodium.h>

void endSealing(Sealing* sealing) {
    // Also a channel keyed by a handshake that went no further than that.
    keyedChannelEnd(&sealing->channel);
    sealing->on = false;
    sodium_memzero(sealing->sealed, sizeof sealing->sealed);
}

void wipeKeyedUse(KeyedUse* use) {
    endSealing(&use->sealing);
    wipeKeyFileText(&use->file);
}
