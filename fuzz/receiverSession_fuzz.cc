// A sender played from arbitrary bytes into the real receiver session, after the LISTEN:
// headers with and without records, probes, flushes, data with and without digests, and raw
// messages, into a private target directory. The session must end, whatever comes, with
// nothing written outside that directory.
#include <cstring>
#include <string>
#include <vector>

#include "io/transfer.h"
#include "netbios/ncb.h"
#include "protocol/message.h"
#include "receiver/receiverSession.h"
#include "senderScript.h"

namespace {

struct Script {
    std::vector<std::string> messages;
    size_t next;
};

uint8_t scriptSend(void*, const uint8_t*, uint16_t, bool) {
    return NRC_GOOD;
}

uint8_t scriptReceive(void* context, uint8_t* buffer, uint16_t capacity, uint16_t* length) {
    Script& s = *static_cast<Script*>(context);
    if (s.next >= s.messages.size()) return NRC_SESSION_CLOSED;
    return delivered(s.messages[s.next++], buffer, capacity, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Bytes in = {data, size};
    uint8_t options = in.next();
    Script script = {{}, 0};
    // At most a few hundred messages: every one costs the receiver a little file work.
    while (in.left > 0 && script.messages.size() < 256) script.messages.push_back(nextMessage(&in));

    static uint8_t block[TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    MessageLink link = {&script, scriptSend, scriptReceive};
    Transfer t = {0, 0, block, nullptr, block + TRANSFER_BLOCK_SIZE, {}, LOCK_STEP, {}, &link};
    ReceiverOptions o = receiverOptions(options);
    serveConnected(&t, o, quietOutput(), "JOE");
    emptyTarget(o.target.directory);
    return 0;
}
