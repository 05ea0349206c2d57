// Links and directories made on the receiver.
#include "receiver/entryArrival.h"

#include <string>

#include "protocol/statusText.h"
#include "platform/entryFiles.h"
#include "platform/osError.h"
#include "platform/targetFiles.h"

namespace {

uint8_t makeLink(int dirFd, const Offer& offer, const ExtensionRecord& record, bool replace) {
    EntryKind kind = ENTRY_MISSING;
    bool readable = false;
    bool writable = false;
    if (osEntryKindAt(dirFd, offer.name, &kind, &readable, &writable) != OS_OK)
        return ST_RECEIVER_OPEN_FAILED;
    if (kind == ENTRY_DIRECTORY || kind == ENTRY_OTHER) return ST_RECEIVER_OPEN_FAILED;
    bool exists = kind != ENTRY_MISSING;
    if (exists && !replace) return ST_FILE_EXISTS;
    if (osMakeLinkAt(dirFd, offer.name, record.linkTarget, exists) != OS_OK)
        return exists ? ST_RECEIVER_OPEN_FAILED : ST_FILE_EXISTS;
    // The link's own stamp; a file system that keeps none for links still has the link.
    osSetLinkTimeAt(dirFd, offer.name, record.modifiedSeconds, record.modifiedNanoseconds);
    return exists ? ST_FILE_REPLACED : ST_FILE_COPIED;
}

uint8_t makeDirectory(int dirFd, const Offer& offer, bool mayMake, bool* made) {
    EntryKind kind = ENTRY_MISSING;
    bool readable = false;
    bool writable = false;
    if (osEntryKindAt(dirFd, offer.name, &kind, &readable, &writable) != OS_OK)
        return ST_RECEIVER_OPEN_FAILED;
    // A link where a directory is to be is never followed, nor taken away.
    if (kind == ENTRY_LINK) return ST_RECEIVER_OPEN_FAILED;
    if (kind == ENTRY_DIRECTORY) return ST_FILE_REPLACED;
    if (kind != ENTRY_MISSING || !mayMake) return ST_SUBDIR_NOT_CREATED;
    if (osMakeDirAt(dirFd, offer.name) != OS_OK) return ST_SUBDIR_NOT_CREATED;
    *made = true;
    return ST_FILE_COPIED;
}

}  // namespace

uint8_t makeEntry(TargetDirectory* directory, const Offer& offer, const ExtensionRecord& record,
                  bool filesOpen, DirectoryStamps* stamps) {
    if (!extendedNamesStayInside(offer.name, offer.directory)) return ST_RECEIVER_OPEN_FAILED;
    const TargetOptions& options = *directory->options;
    int dirFd = -1;
    if (int status = openTargetDirectory(directory, offer.directory, filesOpen, &dirFd))
        return uint8_t(status);
    bool made = false;
    uint8_t verdict = record.entry == ENTRY_TYPE_LINK
                          ? makeLink(dirFd, offer, record, options.replaceFiles)
                          : makeDirectory(dirFd, offer, options.createSubdirs, &made);
    bool taken = verdict == ST_FILE_COPIED || verdict == ST_FILE_REPLACED;
    if (taken && dirFd == directory->lastFd) noteFreshName(&directory->fresh, offer.name);
    // Nothing of a receiver's is in a directory made just now: its files need not list it,
    // nor look for their names until something else is opened.
    EntryIdentity identity = {};
    if (made && osIdentityAt(dirFd, offer.name, &identity) == OS_OK) {
        noteClear(&directory->clear, identity);
        directory->madeEntry = identity;
        directory->madeEntryPending = true;
    }
    if (dirFd != directory->lastFd) osCloseDirectory(dirFd);
    if (record.entry == ENTRY_TYPE_DIRECTORY && taken) {
        std::string path = offer.directory;
        if (!path.empty()) path += "/";
        path += offer.name;
        stamps->directories.push_back(
            {path, record.modifiedSeconds, record.modifiedNanoseconds, record.mode, made});
    }
    return verdict;
}
