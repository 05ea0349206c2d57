// The sender's failures in the middle of a file.
#include "sender/sendFailures.h"

#include "netbios/commands.h"
#include "protocol/statusText.h"

// A reply that did not come may yet come late, and would then be taken for the answer to
// whatever the sender says next: the protocol has no way back into step, so the session ends,
// and every later file fails visibly.
void replyLost(const Sending& sending, uint8_t rc) {
    sayFailure(*sending.out, ST_RECEIVE_FAILED, rc);
    nbHangUp(sending.transfer->adapter, sending.transfer->session);
}

void outOfStep(const Sending& sending) {
    say(*sending.out, KIND_ERROR, "%s", statusText(ST_COMMUNICATION_FAILED));
    nbHangUp(sending.transfer->adapter, sending.transfer->session);
}

// The receiver waits for data that will not come and the protocol cannot abandon a file:
// ending the session tells it, and every later file fails visibly.
void readFailed(const Sending& sending, OutgoingFile* file) {
    say(*sending.out, KIND_ERROR, "%s", statusText(ST_READ_FAILED));
    closeFile(file);
    nbHangUp(sending.transfer->adapter, sending.transfer->session);
}

void sendFailed(const Sending& sending, uint8_t rc) {
    sayFailure(*sending.out, ST_SEND_FAILED, rc);
}
