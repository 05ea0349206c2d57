// A file opened and its header made.
#include "sender/prepare.h"

#include <cstdio>
#include <cstring>

#include "platform/dosTime.h"
#include "platform/entryFiles.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"

namespace {

// A link's target text as read from the sender's disk.
struct EntryText {
    // Excludes the terminator: recordOf copies length + 1 bytes, so text must hold its NUL at this
    // index.
    size_t length;
    char text[EXT_LINK_TARGET_MAX + 1];
};

// The entry's status as it stands, and a link's target text: an OsError.
int entryStatus(const char* path, const char* name, uint8_t entry, FileStatus* status,
                EntryText* linkText) {
    if (int rc = osEntryStatus(path, name, status)) return rc;
    // A directory has no target, so linkText stays as the caller zeroed it.
    if (entry != ENTRY_TYPE_LINK) return OS_OK;
    int rc = osReadLinkText(path, linkText->text, sizeof linkText->text, &linkText->length);
    // An empty target text names nothing, and Linux makes none.
    return rc == OS_OK && linkText->length == 0 ? OS_FILE_NOT_FOUND : rc;
}

// The extension record of a file header: the file as Linux holds it, and what this sender
// offers.
ExtensionRecord recordOf(const char* fileName, const char* directory, const FileStatus& status,
                         uint8_t entry, const EntryText& linkText) {
    // Starting from zero leaves the link target empty for files and directories, with length 0.
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    // Neither length is checked here: prepareFile must already have turned away a name over
    // EXT_NAME_MAX or a directory over EXT_DIRECTORY_MAX, or these copies would overrun the
    // record.
    r.nameLength = uint16_t(strlen(fileName));
    memcpy(r.name, fileName, r.nameLength);
    r.directoryLength = uint16_t(strlen(directory));
    memcpy(r.directory, directory, r.directoryLength);
    r.size = status.fileSize;
    r.modifiedSeconds = status.modifiedSeconds;
    r.modifiedNanoseconds = status.modifiedNanoseconds;
    r.mode = status.mode;
    r.entry = entry;
    if (entry == ENTRY_TYPE_LINK) {
        r.linkTargetLength = uint16_t(linkText.length);
        memcpy(r.linkTarget, linkText.text, linkText.length + 1);
    }
    r.features = SENDER_FEATURES;
    r.window = FLOW_WINDOW;
    r.dataSize = FLOW_DATA_SIZE;
    return r;
}

}  // namespace

Prepared prepareFile(Sending* sending, const char* path, uint8_t entry, OutgoingFile* file,
                     const FileStatus* known) {
    Prepared p = {};
    file->path = path;
    file->entry = entry;
    const char* slash = strrchr(path, '/');
    const char* fileName = slash ? slash + 1 : path;
    FileStatus status = {};
    EntryText linkText = {};
    int opened = OS_OK;
    // The caller's status counts only together with a descriptor that is already open; with either
    // one lacking, the path is opened or looked at afresh.
    if (known && file->descriptor.fd >= 0)
        status = *known;
    else if (entry == ENTRY_TYPE_FILE)
        opened = osOpenReadWithStatus(path, fileName, &file->descriptor.fd, &status);
    else
        opened = entryStatus(path, fileName, entry, &status, &linkText);
    if (opened != OS_OK) {
        p.why = opened == OS_STATUS_UNKNOWN ? Unprepared::NO_ATTRIBUTES : Unprepared::OPEN_FAILED;
        return p;
    }
    char directory[EXT_DIRECTORY_MAX + 1];
    // Both limits are checked before any header is written, because recordOf copies the two names
    // unchecked. The base name is measured here, as relativeDirectory measures only what precedes
    // it.
    if (!relativeDirectory(path, sending->basePathLength, directory, sizeof directory) ||
        strlen(fileName) > EXT_NAME_MAX) {
        p.why = Unprepared::DIRECTORY_TOO_LONG;
        return p;
    }
    // While the receiver is still unknown it may turn out to be plain, so aliases are remembered
    // then too.
    PlainNames* names =
        sending->receiver == ReceiverKind::EXTENDED ? nullptr : &sending->plainNames;
    char plainDirectory[SUBDIRECTORY_MAX + 1];
    char plainName[FILE_NAME_MAX + 1];
    // Even when the path is too deep, both plain buffers are filled, so the header can still be
    // written; only plainFits turns false.
    bool tooDeep = plainNamesOf(names, directory, fileName, plainDirectory, plainName,
                                &file->aliased) != PLAIN_OK;
    file->fileSize = status.fileSize;
    p.tooBigForPlain = status.fileSize > FILE_SIZE_MAX;
    p.plainFits = !tooDeep && !p.tooBigForPlain;
    // Directory "docs" and name "a.txt" give "docs/a.txt"; a file of the starting directory gets
    // no leading separator.
    snprintf(file->plainShown, sizeof file->plainShown, "%s%s%s", plainDirectory,
             plainDirectory[0] ? "/" : "", plainName);
    toWireSeparators(file->plainShown);
    // A file no plain receiver gets carries nothing in the plain size it cannot hold.
    uint32_t plainSize = p.tooBigForPlain ? 0 : uint32_t(status.fileSize);
    HeaderFields fields = {plainName,        plainDirectory,   plainSize,
                           status.writeDate, status.writeTime, status.attributes};
    // The transfer has one header block, so each call overwrites the header prepared before it.
    uint8_t* block = sending->transfer->headerBlock;
    writeFileHeader(block, fields);
    writeMessageExtension(block, recordOf(fileName, directory, status, entry, linkText),
                          &p.recordEnd);
    // Ready means only that the header is written; whether a plain receiver can take the file is
    // for plainFits to say.
    p.ready = true;
    return p;
}

ExtensionRecord placeholder(uint8_t* block, uint8_t kind) {
    HeaderFields fields = {"..", "", 0, packDate(1980, 1, 1), 0, ATTR_ARCHIVE};
    writeFileHeader(block, fields);
    ExtensionRecord record = {};
    record.kind = kind;
    // Only a probe makes an offer; a record of another kind keeps features, window and data size
    // at zero.
    if (kind == EXT_PROBE) {
        record.features = SENDER_FEATURES;
        record.window = FLOW_WINDOW;
        record.dataSize = FLOW_DATA_SIZE;
    }
    return record;
}

size_t writePlaceholder(uint8_t* block, uint8_t kind) {
    size_t end = 0;
    // The call to placeholder is an argument, so the plain header is in block before the record is
    // written after it.
    writeMessageExtension(block, placeholder(block, kind), &end);
    return end;
}

// The base length must count its trailing slash: "/home/u/docs/a.txt" with base 8 gives "docs",
// while 7 would give "/docs".
bool relativeDirectory(const char* path, size_t basePathLength, char* out, size_t cap) {
    size_t length = strlen(path);
    // A base longer than the path leaves nothing below it, which yields "" instead of a read past
    // the end.
    const char* below = basePathLength <= length ? path + basePathLength : path + length;
    const char* lastSlash = strrchr(below, '/');
    size_t n = lastSlash ? size_t(lastSlash - below) : 0;
    // A directory of exactly cap characters fails too, as the terminator needs a byte; out is then
    // left untouched.
    if (n >= cap) return false;
    memcpy(out, below, n);
    out[n] = '\0';
    return true;
}
