// A transfer's messages through the NetBIOS commands of its session.
#include "io/transfer.h"

#include "netbios/commands.h"

uint8_t transferSend(const Transfer* transfer, const uint8_t* bytes, uint16_t length,
                     bool withNext) {
    if (transfer->link)
        return transfer->link->send(transfer->link->context, bytes, length, withNext);
    if (withNext) return nbSendNoWait(transfer->adapter, transfer->session, bytes, length);
    return nbSend(transfer->adapter, transfer->session, bytes, length);
}

uint8_t transferReceive(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                        uint16_t* length) {
    if (transfer->link)
        return transfer->link->receive(transfer->link->context, buffer, capacity, length);
    return nbReceive(transfer->adapter, transfer->session, buffer, capacity, length);
}
