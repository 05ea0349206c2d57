// Keeping, finding and removing partial files.
#include "receiver/partialFiles.h"

#include <cstring>

#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/targetFiles.h"
#include "protocol/dataPhase.h"
#include "receiver/handover.h"
#include "receiver/partialNote.h"

namespace {

constexpr uint32_t OWNER_ONLY = 0600;

// The name is compared as well as size and stamp because the partial file's name holds only a
// hash, which two names could share.
bool noteMatches(const PartialNote& note, const TargetFile& target, const Offer& offer) {
    return strcmp(note.name, target.name) == 0 && note.fileSize == offer.status.fileSize &&
           note.modifiedSeconds == offer.status.modifiedSeconds &&
           note.modifiedNanoseconds == offer.status.modifiedNanoseconds &&
           resumeOffsetValid(note.held, note.fileSize);
}

}  // namespace

// The steps run in order and stop at the first failure. Naming comes last, so the partial name
// appears only on a file already cut, made private and given its note.
bool keepPartialFile(TargetFile* target, const Offer& offer, uint64_t held, const Digest& last) {
    PartialNote note = {};
    note.fileSize = offer.status.fileSize;
    note.modifiedSeconds = offer.status.modifiedSeconds;
    note.modifiedNanoseconds = offer.status.modifiedNanoseconds;
    note.held = held;
    note.lastChunk = last;
    copyText(note.name, sizeof note.name, target->name);
    uint8_t bytes[PARTIAL_NOTE_MAX];
    size_t length = 0;
    char partialName[PARTIAL_NAME_SIZE];
    partialNameOf(target->name, partialName);
    int fd = target->temp.fd;
    // A partial file has a name that anyone may see: it is private, whatever the file will be.
    bool kept = held >= PARTIAL_KEPT_MIN && offer.extended &&
                encodePartialNote(note, bytes, sizeof bytes, &length) == NOTE_OK &&
                osSetFileSize(fd, held) == OS_OK && osSetPermissions(fd, OWNER_ONLY, 0) == OS_OK &&
                osWriteAttribute(fd, PARTIAL_ATTRIBUTE, bytes, length) == OS_OK &&
                osCommitTempFile(&target->temp, partialName, true) == OS_OK;
    if (kept) {
        // The descriptor is closed here and set to -1, so that discardTarget below does not meet a
        // closed number.
        osClose(fd);
        target->temp.fd = -1;
    }
    discardTarget(target);
    return kept;
}

bool findPartialFile(const TargetFile& target, const Offer& offer, TempFile* partial,
                     uint64_t* held) {
    char partialName[PARTIAL_NAME_SIZE];
    partialNameOf(target.name, partialName);
    if (osOpenHeldFileAt(target.temp.dirFd, partialName, partial) != OS_OK) return false;
    uint8_t bytes[PARTIAL_NOTE_MAX];
    size_t length = 0;
    PartialNote note = {};
    FileStatus status = {};
    // Each test relies on the ones before it: the note is read, decoded, matched, and only then is
    // its held count compared with the real size. A file shorter than held is refused. A longer
    // one passes, since resumeIntoPartialFile cuts it: with 128 MiB held, 100 MiB fails and 130
    // MiB is cut to 128.
    bool usable =
        osReadAttribute(partial->fd, PARTIAL_ATTRIBUTE, bytes, sizeof bytes, &length) == OS_OK &&
        decodePartialNote(bytes, length, &note) == NOTE_OK && noteMatches(note, target, offer) &&
        osQueryFileInfo(partial->fd, partialName, &status) == OS_OK && status.fileSize >= note.held;
    if (!usable) {
        osDiscardTempFile(partial);
        return false;
    }
    *held = note.held;
    return true;
}

bool resumeIntoPartialFile(TargetFile* target, TempFile* partial, uint64_t held) {
    int fd = partial->fd;
    // Cutting drops whatever lies past the held bytes, and the seek makes the next write continue
    // exactly there.
    bool ready = (!target->replacing || osTakeOverFile(partial, target->name) == OS_OK) &&
                 osSetFileSize(fd, held) == OS_OK && osSeekTo(fd, held) == OS_OK;
    if (!ready) {
        osDiscardTempFile(partial);
        return false;
    }
    // The target's own temporary file goes only now that the partial one is ready, so a failure
    // above leaves the target usable. It must go before the handover puts another file in its
    // place.
    osDiscardTempFile(&target->temp);
    handOverTempFile(partial, &target->temp);
    return true;
}

void removePartialFile(const TargetFile& target) {
    TempFile partial;
    char partialName[PARTIAL_NAME_SIZE];
    partialNameOf(target.name, partialName);
    // A file that cannot be opened as held, missing or in use by another receiver, is passed over.
    if (osOpenHeldFileAt(target.temp.dirFd, partialName, &partial) == OS_OK)
        osDiscardTempFile(&partial);
}
