// The first stage of a file: opened (or, for a link or directory, looked at) and described in
// its header, saying nothing; and the one placeholder header that the probe and the flush carry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fileInfo.h"
#include "protocol/extension.h"
#include "sender/ledger.h"
#include "sender/sending.h"

// What this sender offers in every header record and in the probe.
constexpr uint32_t SENDER_FEATURES = FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED |
                                     FEATURE_RESUME | FEATURE_ENTRIES | FEATURE_CREDIT;

// A file opened and its header written into the header block.
struct Prepared {
    bool ready;
    Unprepared why;  // when not ready
    bool plainFits;  // whether a plain receiver can take it whole
    bool tooBigForPlain;
    size_t recordEnd;  // where the header's record ends: all of it that a compact one carries
};

// Opens the file at path (or looks at the entry, an EntryType) into file and writes its header
// into the transfer's header block. Aliases are remembered while a plain receiver may read them.
// A file already open in file->descriptor comes with known, its status as it was opened.
Prepared prepareFile(Sending* sending, const char* path, uint8_t entry, OutgoingFile* file,
                     const FileStatus* known = nullptr);

// A control message that is no file: a header of ".." in the starting directory, which every
// receiver refuses without creating anything, with a record of kind (EXT_PROBE or EXT_FLUSH)
// into block; where its record ends. A probe offers what this sender takes.
size_t writePlaceholder(uint8_t* block, uint8_t kind);
// The same header into block, and the record of kind that writePlaceholder writes after it, for
// a caller that adds to it (a keyed sender's probe carries its key share).
ExtensionRecord placeholder(uint8_t* block, uint8_t kind);

// The directory of path below the first basePathLength characters, "/" between names, none
// leading or trailing, "" for a file of the starting directory. False when it does not fit cap
// bytes.
bool relativeDirectory(const char* path, size_t basePathLength, char* out, size_t cap);
