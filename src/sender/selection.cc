// Files and entries as the walk finds them.
#include "sender/selection.h"

#include "platform/entryFiles.h"
#include "platform/fileSearch.h"
#include "platform/stopSignals.h"
#include "protocol/statusText.h"
#include "sender/ledger.h"
#include "sender/order.h"

namespace {

const char* specialName(uint8_t type) {
    if (type == FOUND_FIFO) return "a FIFO, which no transfer carries";
    if (type == FOUND_SOCKET) return "a socket, which no transfer carries";
    return "a device, which no transfer carries";
}

bool takesEntries(const Sending* sending) {
    return sending->receiver == ReceiverKind::EXTENDED &&
           (sending->transfer->flow.features & FEATURE_ENTRIES);
}

// An entry that does not go, in its place among the files' lines.
void notSent(Sending* sending, const char* path, const char* why, bool missed) {
    finishOpenFiles(sending);
    showNotSent(sending, path, why, missed);
}

// Once the receiver has said what it is. A directory's entry may follow its files: its stamp is
// given at the end all the same. One that fails has its line, as a file has.
void sendDeferred(Sending* sending) {
    std::vector<std::string> deferred;
    deferred.swap(sending->deferredDirectories);
    if (!takesEntries(sending)) return;
    for (const std::string& path : deferred)
        sendOneFile(sending, path.c_str(), ENTRY_TYPE_DIRECTORY);
}

void sendEntry(Sending* sending, const char* path, uint8_t type) {
    if (type != FOUND_LINK && type != FOUND_DIRECTORY) {
        notSent(sending, path, specialName(type), false);
        return;
    }
    uint8_t entry = type == FOUND_LINK ? ENTRY_TYPE_LINK : ENTRY_TYPE_DIRECTORY;
    // A directory that holds something arrives with it at any receiver: none is asked for it.
    // A receiver that takes entries gets every directory, so it is not listed for that.
    int holds = -1;  // not listed yet
    auto holdsSome = [&] {
        if (holds < 0) holds = entry == ENTRY_TYPE_DIRECTORY && !osDirectoryIsEmpty(path);
        return holds == 1;
    };
    if (sending->receiver == ReceiverKind::UNKNOWN && holdsSome()) {
        sending->deferredDirectories.push_back(path);
        return;
    }
    if (!learnReceiverKind(sending)) return;
    sendDeferred(sending);
    if (takesEntries(sending)) {
        sendOneFile(sending, path, entry);
        return;
    }
    if (holdsSome()) return;
    notSent(sending, path,
            entry == ENTRY_TYPE_LINK ? "a symbolic link, which the receiver cannot make"
                                     : "an empty directory, which the receiver cannot make",
            true);
}

}  // namespace

int sendUnlessStopped(void* context, const char* path, FindEntry* found) {
    auto* sending = static_cast<Sending*>(context);
    if (osStopSignal() != 0) return 0;
    sendOneFile(sending, path, ENTRY_TYPE_FILE, found);
    sending->out->transferShown(sending->out->context);
    return 0;
}

int sendEntryUnlessStopped(void* context, const char* path, uint8_t type) {
    auto* sending = static_cast<Sending*>(context);
    if (osStopSignal() != 0) return 0;
    sendEntry(sending, path, type);
    sending->out->transferShown(sending->out->context);
    return 0;
}

void fatalFindError(void* context, uint16_t) {
    auto* sending = static_cast<Sending*>(context);
    finishOpenFiles(sending);
    say(*sending->out, KIND_ERROR, "%s", statusText(ST_NETWORK_ACCESS_DENIED));
}

void sendDeferredDirectories(Sending* sending) {
    if (sending->deferredDirectories.empty()) return;
    if (sending->receiver == ReceiverKind::UNKNOWN) finishOpenFiles(sending);
    sendDeferred(sending);
}
