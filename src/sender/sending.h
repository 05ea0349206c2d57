// The sender's records: one for each file from its header to its report, and the session's
// state while files are sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "io/transfer.h"
#include "protocol/creditFlow.h"
#include "protocol/dataPhase.h"
#include "protocol/message.h"
#include "report/sessionOutput.h"
#include "sender/plainNames.h"

// What the receiver's reply says it holds of a file already, of what was agreed.
enum class ReceiverHolds : uint8_t { NOTHING, CANDIDATE, PARTIAL };

// What the sender knows of the receiver: nothing before its first reply; then whether it
// acknowledged the extension record, and so reads the real names, size, stamp and mode.
enum class ReceiverKind : uint8_t { UNKNOWN, PLAIN, EXTENDED };

// The descriptor moves from one owner to the next only through this: the old owner is left
// with none, so that no file is closed twice or left open.
inline int handOverDescriptor(int* from) {
    int fd = *from;
    *from = -1;
    return fd;
}

// An open file's descriptor, -1 for none; closed when its holder goes. It moves, never copies.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(handOverDescriptor(&other.fd)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor();
};

// One file (or link, or directory) on its way: opened and described, its header sent, its
// reply read, its data sent, and, with digests, kept until the receiver says what came of it.
struct OutgoingFile {
    Descriptor descriptor;
    std::string path;
    uint8_t entry = 0;  // EntryType: a link or directory has no data
    uint64_t fileSize = 0;
    // Its reply, once read: in its turn, or ahead of it while the receiver's word on an earlier
    // file's claim was awaited, which comes after the replies to the headers sent before it.
    bool answered = false;
    uint32_t verdict = 0;
    ReceiverHolds holds = ReceiverHolds::NOTHING;
    uint64_t held = 0;  // the bytes of a partial file
    // The reply named something: a claim opens the data phase, if only "none".
    bool claimDue = false;
    // Its first piece, read into the data block while the verdict travelled.
    bool prefetched = false;
    bool firstReadOk = false;
    uint32_t firstGot = 0;
    // On credit: its header's number, from 1 after the agreeing reply; a small file's data went
    // behind its header (or could not be read whole, or grew), and the reply may say that it
    // is what the target holds.
    bool onCredit = false;
    uint32_t number = 0;
    bool dataGone = false;
    bool readBroke = false;
    bool grew = false;
    bool seenSame = false;
    // On credit, an accepted large file's claim went behind its marker (claimGone) and the
    // receiver's word on it is awaited, or is in; the headers behind it go on meanwhile.
    bool claimGone = false;
    bool awaitsWord = false;
    bool wordIn = false;
    uint8_t word = 0;
    bool announced = false;  // its line is on the console
    bool aliased = false;    // plain fields other than its names
    // What they say, "\" between names.
    char plainShown[SUBDIRECTORY_MAX + FILE_NAME_MAX + 2] = {};
};

// Closes the file's descriptor, when it has one.
void closeFile(OutgoingFile* file);

// The sender's side of a transfer while files are sent. In lock-step the next file is looked
// at while the receiver decides on the one before; with an agreed window, up to that many
// headers go out before the verdicts and data of their files.
struct Sending {
    Transfer* transfer;
    const SessionOutput* out;
    size_t basePathLength = 0;           // of the directory prefix of the specification being sent
    std::deque<OutgoingFile> open = {};  // headers sent, data to come; oldest first
    ReceiverKind receiver = ReceiverKind::UNKNOWN;
    PlainNames plainNames = {};  // kept while a plain receiver may read them
    // With FEATURE_DIGEST the receiver says what came of each file, in the order of their data
    // phases, once it knows, before it answers the end message.
    std::deque<OutgoingFile> awaiting = {};  // oldest first, their descriptors closed
    // Files selected for sending, and whether something asked for could not even be selected
    // (a specification that matched nothing, a list entry skipped): the run succeeds only when
    // every selected file arrived and nothing was missed.
    long selected = 0;
    bool missed = false;
    // Directories met before the receiver said what it is: a plain one is not asked, for their
    // files carry them; an extended one gets them as entries once it has told.
    std::vector<std::string> deferredDirectories = {};
    // On credit: how far the sender may run ahead of the receiver, from the agreeing reply on.
    SenderCredit credit = {};
    // The message last received into the transfer's block, its record read once.
    ReceiverMessage heard = {};
};
