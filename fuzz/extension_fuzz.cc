// Extension records as a peer may send them: the decoder over arbitrary bytes, and a record
// that decoded written again and read back to the same values.
#include <cstdlib>
#include <cstring>

#include "protocol/extension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ExtensionRecord r;
    if (decodeExtension(data, size, UNBOUND, &r) != EXT_OK) return 0;
    if (strlen(r.name) != r.nameLength || strlen(r.directory) != r.directoryLength ||
        strlen(r.linkTarget) != r.linkTargetLength)
        abort();
    static uint8_t out[20000];
    size_t used = 0;
    if (encodeExtension(r, UNBOUND, out, sizeof out, &used) != EXT_OK) abort();
    static ExtensionRecord back;
    if (decodeExtension(out, used, UNBOUND, &back) != EXT_OK) abort();
    if (back.kind != r.kind) abort();
    // Each kind carries its own fields; others that came with it are not written again.
    if (r.kind == EXT_ACKNOWLEDGEMENT &&
        (back.features != r.features || back.hasCandidate != r.hasCandidate ||
         back.hasResume != r.hasResume || (r.hasResume && back.resumeOffset != r.resumeOffset)))
        abort();
    if (r.kind == EXT_MATCH && back.match != r.match) abort();
    // The keyed handshake's fields ride in a probe and its acknowledgement, the proof last.
    bool keyed = r.kind == EXT_PROBE || r.kind == EXT_ACKNOWLEDGEMENT;
    if (keyed && (back.hasKeyShare != r.hasKeyShare || back.hasSessionId != r.hasSessionId ||
                  back.cipher != r.cipher || back.hasKeyProof != r.hasKeyProof ||
                  memcmp(back.keyShare, r.keyShare, KEY_SHARE_SIZE) != 0 ||
                  memcmp(back.sessionId, r.sessionId, KEY_SESSION_ID_SIZE) != 0 ||
                  memcmp(back.keyProof, r.keyProof, KEY_PROOF_SIZE) != 0))
        abort();
    if (r.hasKeyProof && memcmp(data + size - KEY_PROOF_SIZE, r.keyProof, KEY_PROOF_SIZE) != 0 &&
        size == EXTENSION_HEADER_SIZE + (size_t(data[6]) << 8 | data[7]))
        abort();
    // The credit flow's fields, in the kinds that carry them.
    const CreditFields& c = r.credit;
    const CreditFields& b = back.credit;
    if (b.hasGrant != c.hasGrant || b.hasFile != c.hasFile || b.hasFrom != c.hasFrom ||
        b.seenSame != c.seenSame || b.fieldsRead != c.fieldsRead)
        abort();
    if ((c.hasGrant && (b.grant.bytesLimit != c.grant.bytesLimit ||
                        b.grant.filesLimit != c.grant.filesLimit)) ||
        (c.hasFile && b.fileNumber != c.fileNumber) || (c.hasFrom && b.dataFrom != c.dataFrom))
        abort();
    if (r.kind == EXT_DONE && (back.done.count != r.done.count ||
                               memcmp(back.done.outcomes, r.done.outcomes, r.done.count) != 0))
        abort();
    if (r.kind == EXT_FILE_HEADER &&
        (back.size != r.size || back.mode != r.mode || back.modifiedSeconds != r.modifiedSeconds ||
         back.modifiedNanoseconds != r.modifiedNanoseconds || strcmp(back.name, r.name) != 0 ||
         strcmp(back.directory, r.directory) != 0 || back.entry != r.entry ||
         strcmp(back.linkTarget, r.linkTarget) != 0))
        abort();
    return 0;
}
