// What the walk of a specification hands the sender: files, and entries that are no plain
// files (links, directories, special files), each sent in its place unless a stop signal came;
// and a failed search.
#pragma once

#include <cstdint>

#include "platform/fileSearch.h"
#include "sender/sending.h"

// The traversal's callbacks (context: the Sending). A file; a link, FIFO, socket, device or
// subdirectory (a FindType), which goes as an entry to a receiver that agreed to
// FEATURE_ENTRIES and otherwise gets a line of its own and counts as skipped. Then the
// transfer's progress.
int sendUnlessStopped(void* sending, const char* path, FindEntry* found);
int sendEntryUnlessStopped(void* sending, const char* path, uint8_t type);
// The traversal's fatal callback: the file under way is finished, then "Network access is
// denied."; the session ends the run with 19.
void fatalFindError(void* sending, uint16_t code);

// At the end of a specification: the directories met before the receiver said what it is go
// as entries when it takes them.
void sendDeferredDirectories(Sending* sending);
