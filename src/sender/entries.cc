// Links, directories and special files on the sender.
#include "sender/entries.h"

#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "driver/progress.h"
#include "protocol/statusText.h"
#include "platform/entryFiles.h"
#include "platform/fileSearch.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"

namespace {

// The entry's line with why it was not sent. Counted as skipped; missed when a receiver that
// takes entries would have had it, which makes the run one where not everything arrived.
int notSent(Sending* sending, const char* path, const char* why, bool missed) {
    finishPendingFile(sending);
    PendingFile shown = {};
    shown.fd = -1;
    shown.path = path;
    char text[128];
    snprintf(text, sizeof text, " (Not sent: %s)", why);
    showAfterFileLine(&shown, text);
    sending->transfer->totals.entriesSkipped += 1;
    if (missed) sending->missed = true;
    return 0;
}

const char* specialName(uint8_t type) {
    if (type == FOUND_FIFO) return "a FIFO, which no transfer carries";
    if (type == FOUND_SOCKET) return "a socket, which no transfer carries";
    return "a device, which no transfer carries";
}

bool takesEntries(const Sending* sending) {
    return sending->receiver == RECEIVER_EXTENDED &&
           (sending->transfer->flow.features & FEATURE_ENTRIES);
}

// Once the receiver has said what it is. A directory's entry may follow its files: its stamp is
// given at the end all the same.
int sendDeferred(Sending* sending) {
    std::vector<std::string> deferred;
    deferred.swap(sending->deferredDirectories);
    if (!takesEntries(sending)) return 0;
    int result = 0;
    for (const std::string& path : deferred)
        if (int failed = sendOneFile(sending, path.c_str(), ENTRY_TYPE_DIRECTORY)) result = failed;
    return result;
}

int sendEntry(Sending* sending, const char* path, uint8_t type) {
    if (type != FOUND_LINK && type != FOUND_DIRECTORY)
        return notSent(sending, path, specialName(type), false);
    uint8_t entry = type == FOUND_LINK ? ENTRY_TYPE_LINK : ENTRY_TYPE_DIRECTORY;
    // A directory that holds something arrives with it at any receiver: none is asked for it.
    bool holdsSome = entry == ENTRY_TYPE_DIRECTORY && !osDirectoryIsEmpty(path);
    if (holdsSome && sending->receiver == RECEIVER_UNKNOWN) {
        sending->deferredDirectories.push_back(path);
        return 0;
    }
    if (int failed = learnReceiverKind(sending)) return failed;
    if (int failed = sendDeferred(sending)) return failed;
    if (takesEntries(sending)) return sendOneFile(sending, path, entry);
    if (holdsSome) return 0;
    return notSent(sending, path,
                   entry == ENTRY_TYPE_LINK ? "a symbolic link, which the receiver cannot make"
                                            : "an empty directory, which the receiver cannot make",
                   true);
}

}  // namespace

int sendEntryUnlessStopped(void* sending, const char* path, uint8_t type) {
    if (osStopSignal() != 0) return 0;
    int result = sendEntry(static_cast<Sending*>(sending), path, type);
    showTransferProgress();
    return result;
}

void sendDeferredDirectories(Sending* sending) {
    if (sending->deferredDirectories.empty()) return;
    if (sending->receiver == RECEIVER_UNKNOWN) finishPendingFile(sending);
    sendDeferred(sending);
}

int entryStatus(const char* path, const char* name, uint8_t entry, FileStatus* status,
                EntryText* linkText) {
    if (int rc = osEntryStatus(path, name, status)) return rc;
    if (entry != ENTRY_TYPE_LINK) return OS_OK;
    int rc = osReadLinkText(path, linkText->text, sizeof linkText->text, &linkText->length);
    // An empty target text names nothing, and Linux makes none.
    return rc == OS_OK && linkText->length == 0 ? OS_FILE_NOT_FOUND : rc;
}

void addEntryFields(uint8_t entry, const EntryText& linkText, ExtensionRecord* record) {
    record->entry = entry;
    if (entry != ENTRY_TYPE_LINK) return;
    record->linkTargetLength = uint16_t(linkText.length);
    memcpy(record->linkTarget, linkText.text, linkText.length + 1);
}

int finishEntry(Sending* sending, PendingFile* entry) {
    uint32_t verdict = entry->verdict;
    char shown[MESSAGE_BUFFER_SIZE];
    snprintf(shown, sizeof shown, " (%s)",
             entryReplyText(entry->entry == ENTRY_TYPE_LINK, verdict));
    showAfterFileLine(entry, shown);
    if (verdict == ST_FILE_COPIED || verdict == ST_FILE_REPLACED)
        sending->transfer->totals.entriesMade += 1;
    return 0;
}
