// Reading the key file once, before the NetBIOS name is registered.
#include "driver/keyedStart.h"

#include <cstdlib>
#include <cstring>

#include "cmdline/parser.h"
#include "driver/keyFileText.h"
#include "keyed/keyedStatus.h"

namespace {

int refuse(const KeyedUse* use, int status, unsigned lineNumber, const SessionOutput& out) {
    char text[MESSAGE_BUFFER_SIZE];
    keyFileProblemText(status, use->path, lineNumber, text, sizeof text);
    say(out, KIND_ERROR, "%s", text);
    return 2;
}

}  // namespace

KeyedUse* startKeyedUse(const Settings& s, const char* receiverIdentity, const SessionOutput& out,
                        int* exitCode) {
    *exitCode = 0;
    if (!s.keyFile[0]) return nullptr;
    // Calloc'd: the room for a sealed message is too large for the stack.
    auto* use = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    if (!use) {
        *exitCode = 2;
        return nullptr;
    }
    copyText(use->path, sizeof use->path, s.keyFile);
    size_t scopeLength = 0;
    getEnvironmentValue("NETBIOS_SCOPE", use->scope, sizeof use->scope, &scopeLength);
    unsigned lineNumber = 0;
    int rc = loadKeyFile(use->path, &use->file, &lineNumber);
    if (rc == KEYED_OK && s.role == SENDER) {
        // A sender knows its peer now: without a key for it, nothing would be sent.
        Secret secret = {};
        rc = pickSecret(use->file.bytes, use->file.length, receiverIdentity,
                        strlen(receiverIdentity), &secret);
        wipeSecret(&secret);
    }
    if (rc != KEYED_OK) {
        *exitCode = refuse(use, rc, lineNumber, out);
        stopKeyedUse(use);
        return nullptr;
    }
    return use;
}

void stopKeyedUse(KeyedUse* use) {
    if (!use) return;
    wipeKeyedUse(use);
    free(use);
}
