// The sender's failures in the middle of a file.
#include "sender/sendFailures.h"

#include "driver/console.h"
#include "protocol/statusText.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"

// A reply that did not come may yet come late, and would then be taken for the answer to
// whatever the sender says next: the protocol has no way back into step, so the session ends,
// and every later file fails visibly.
int replyLost(const Transfer* transfer, uint8_t rc) {
    printFailure(ST_RECEIVE_FAILED, rc);
    nbHangUp(transfer->adapter, transfer->session);
    return ST_RECEIVE_FAILED;
}

int outOfStep(const Transfer* transfer) {
    printMessage(KIND_ERROR, "%s", statusText(ST_COMMUNICATION_FAILED));
    nbHangUp(transfer->adapter, transfer->session);
    return ST_COMMUNICATION_FAILED;
}

// The receiver waits for data that will not come and the protocol cannot abandon a file:
// ending the session tells it, and every later file fails visibly.
int readFailed(const Transfer* transfer, int fd) {
    printMessage(KIND_ERROR, "%s", statusText(ST_READ_FAILED));
    osClose(fd);
    nbHangUp(transfer->adapter, transfer->session);
    return ST_READ_FAILED;
}

int sendFailed(int fd, uint8_t rc) {
    printFailure(ST_SEND_FAILED, rc);
    osClose(fd);
    return ST_SEND_FAILED;
}
