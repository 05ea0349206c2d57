// The sender's entries that are no plain files: links and directories, which go as entries to
// a receiver that agreed to FEATURE_ENTRIES, and what no receiver or not this one can take,
// which gets a line of its own and is counted as skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fileInfo.h"
#include "protocol/extension.h"
#include "sender/sendFile.h"

// The traversal's callback for a link, FIFO, socket, device or subdirectory (a FindType),
// unless a stop signal came; then the transfer's progress.
int sendEntryUnlessStopped(void* sending, const char* path, uint8_t type);

// At the end of a specification: the directories met before the receiver said what it is go
// as entries when it takes them.
void sendDeferredDirectories(Sending* sending);

// A link's target text as read from the sender's disk.
struct EntryText {
    size_t length;
    char text[EXT_LINK_TARGET_MAX + 1];
};
// The entry's status as it stands, and a link's target text: an OsError.
int entryStatus(const char* path, const char* name, uint8_t entry, FileStatus* status,
                EntryText* linkText);
// The entry's fields in its header's record; none for a file.
void addEntryFields(uint8_t entry, const EntryText& linkText, ExtensionRecord* record);

// The verdict on an entry whose header went out: its line, and its count when it was made.
// Nothing follows it: 0.
int finishEntry(Sending* sending, PendingFile* entry);
