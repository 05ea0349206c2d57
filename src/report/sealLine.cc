// Whether a keyed session ended on a message that did not open.
#include "report/sealLine.h"

#include "io/keyedUse.h"

void sayIfSealBroken(const Transfer* transfer, const SessionOutput& out) {
    const KeyedUse* keyed = transfer->keyed;
    if (keyed && keyed->sealing.on && keyed->sealing.channel.incoming.ended)
        say(out, KIND_ERROR, "A sealed message did not open: the session is ended.");
}
