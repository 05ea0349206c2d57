// Candidates, targets of the same size and stamp as the offered file, and partial files.
#include "receiver/knownContent.h"

#include "protocol/statusText.h"
#include "platform/fileInfo.h"
#include "platform/targetFiles.h"
#include "platform/terminal.h"
#include "io/fileDigest.h"
#include "receiver/partialFiles.h"

namespace {

// The stamp to the nanosecond and the size decide only which files are worth a digest: the
// digest decides whether the content is the same.
bool sameSizeAndStamp(const FileStatus& target, const FileStatus& offered) {
    return target.fileSize == offered.fileSize &&
           target.modifiedSeconds == offered.modifiedSeconds &&
           target.modifiedNanoseconds == offered.modifiedNanoseconds;
}

void lookForCandidate(const TargetFile& target, const Offer& offer, uint8_t* scratch,
                      uint32_t scratchSize, KnownContent* known) {
    int fd = -1;
    if (osOpenFileAt(target.temp.dirFd, target.name, &fd) != 0) return;
    FileStatus status = {};
    uint64_t deadline = osMonotonicMs() + CANDIDATE_DIGEST_MS;
    if (osQueryFileInfo(fd, target.name, &status) == 0 && sameSizeAndStamp(status, offer.status) &&
        digestFileStretch(fd, 0, status.fileSize, scratch, scratchSize, deadline, &known->digest) ==
            FILE_DIGEST_OK)
        known->kind = KNOWN_CANDIDATE;
    osClose(fd);
}

}  // namespace

void lookForKnownContent(const TargetFile& target, const Offer& offer, int verdict,
                         uint32_t features, uint8_t* scratch, uint32_t scratchSize,
                         KnownContent* known) {
    *known = KnownContent{};
    known->partial.fd = -1;
    if (!offer.extended) return;
    if ((features & FEATURE_UNCHANGED) && verdict == ST_FILE_REPLACED)
        lookForCandidate(target, offer, scratch, scratchSize, known);
    if (!(features & FEATURE_RESUME) || !target.mayHoldPartial) return;
    // The target has the file's size and stamp: a partial file of it is of no more use.
    if (known->kind == KNOWN_CANDIDATE) {
        removePartialFile(target);
        return;
    }
    if (!findPartialFile(target, offer, &known->partial, &known->held)) return;
    // Whatever its note says, what counts is what it holds now: a planted or altered partial
    // file is found out against the sender's claim.
    uint64_t deadline = osMonotonicMs() + CANDIDATE_DIGEST_MS;
    if (digestFileStretch(known->partial.fd, 0, known->held, scratch, scratchSize, deadline,
                          &known->digest) != FILE_DIGEST_OK) {
        osDiscardTempFile(&known->partial);
        return;
    }
    known->kind = KNOWN_PARTIAL;
}

void releaseKnownContent(KnownContent* known) {
    if (known->partial.fd >= 0) osClose(known->partial.fd);
    known->partial.fd = -1;
}

void describeKnownContent(const KnownContent& known, ExtensionRecord* ack) {
    ack->hasCandidate = known.kind == KNOWN_CANDIDATE;
    ack->hasResume = known.kind == KNOWN_PARTIAL;
    if (ack->hasResume) ack->resumeOffset = known.held;
}

bool claimMatches(const KnownContent& known, const Claim& claim) {
    bool about = (claim.kind == CLAIM_FILE && known.kind == KNOWN_CANDIDATE) ||
                 (claim.kind == CLAIM_PREFIX && known.kind == KNOWN_PARTIAL);
    return about && sameDigest(claim.digest, known.digest);
}
