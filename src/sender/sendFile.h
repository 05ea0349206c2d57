// The exchange for one file on the sender's open session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "protocol/message.h"
#include "io/transfer.h"
#include "sender/plainNames.h"

// What the receiver's reply says it holds of a file already, of what was agreed.
enum ReceiverHolds { HOLDS_NOTHING = 0, HOLDS_CANDIDATE, HOLDS_PARTIAL };

// A file whose header has gone out and whose verdict and data are still to come.
struct PendingFile {
    int fd;
    uint64_t fileSize;
    // Its reply, once read: in its turn, or ahead of it while the receiver's word on an earlier
    // file's claim was awaited, which comes after the replies to the headers sent before it.
    bool answered;
    uint32_t verdict;
    int holds;      // ReceiverHolds
    uint64_t held;  // the bytes of a partial file
    bool claimDue;  // the reply named something: a claim opens the data phase, if only "none"
    bool prefetched;  // its first piece was read into the data block while the verdict travelled
    bool firstReadOk;
    uint32_t firstGot;
    bool announced;                                         // its line is on the console
    bool aliased;                                           // plain fields other than its names
    char plainShown[SUBDIRECTORY_MAX + FILE_NAME_MAX + 2];  // what they say, "\" between names
    std::string path;
    uint8_t entry = 0;  // EntryType: a link or directory has no data
};

// A file whose data phase has ended and whose done message is still to be read.
struct DoneDue {
    std::string path;
    uint64_t fileSize;
};

// What the sender knows of the receiver: nothing before its first reply; then whether it
// acknowledged the extension record, and so reads the real names, size, stamp and mode.
enum ReceiverKind { RECEIVER_UNKNOWN = 0, RECEIVER_PLAIN, RECEIVER_EXTENDED };

// The sender's side of a transfer while files are sent. In lock-step the next file is looked
// at while the receiver decides on the one before; with an agreed window, up to that many
// headers go out before the verdicts and data of their files.
struct Sending {
    Transfer* transfer;
    size_t basePathLength;         // of the directory prefix of the specification being sent
    std::deque<PendingFile> open;  // oldest first
    ReceiverKind receiver;
    PlainNames plainNames;  // kept while a plain receiver may read them
    // With FEATURE_DIGEST the receiver says what came of each file, in the order of their data
    // phases, once it knows, before it answers the end message.
    std::deque<DoneDue> dones;  // oldest first
    // Files selected for sending, and whether something asked for could not even be selected
    // (a specification that matched nothing, a list entry skipped): the run succeeds only when
    // every selected file arrived and nothing was missed.
    long selected;
    bool missed;
    // Directories met before the receiver said what it is: a plain one is not asked, for their
    // files carry them; an extended one gets them as entries once it has told.
    std::vector<std::string> deferredDirectories = {};
};

// Opens the file and makes its header, and sends it; in lock-step after finishing the file
// before it. Returns 0 when the header went out, its verdict and data to come with a later
// file or finishPendingFile; otherwise the status of the failure (already reported, in its
// place among the lines of the files before it).
// With entry (EntryType), a link or directory goes as an entry, to a receiver that agreed to
// FEATURE_ENTRIES only.
int sendOneFile(Sending* sending, const char* path, uint8_t entry = 0);
// What the receiver is, learnt before a file that only an extended one can take: in lock-step
// the file before is finished, whose reply tells; when none has told yet, a probe asks. 0, or
// the failure (reported).
int learnReceiverKind(Sending* sending);

// Finishes every file whose header went out: its verdict is shown and, when the file is
// accepted, its contents are sent. Before anything else is shown or said to the receiver.
// Returns 0, or the status of the last failure (already reported).
int finishPendingFile(Sending* sending);
// A file is sent exactly as long as its header said. At its end one byte more is asked for, so
// that a file that grew since (a log being written, a file under /proc that says it is empty)
// is found out: askFor is how much to read, and keepDeclared cuts what came to what is due,
// setting *grew when there was more.
uint32_t askFor(uint32_t pieceSize, uint64_t left);
uint32_t keepDeclared(uint32_t got, uint64_t left, bool* grew);
// The warning on a file that grew while it was sent.
void sayFileGrew(uint64_t fileSize);

// The reply to file's header, unless it was read already: the verdict and what the receiver
// holds of the file go into file. 0, or DONES_LOST with the RECEIVE's code in *rc, or
// DONES_OUT_OF_STEP (receiveAnswer), said nothing of.
int readReply(Sending* sending, PendingFile* file, uint8_t* rc);

// At the end of one specification: in lock-step its last file is finished; a window stays
// open across specifications.
void finishSpecification(Sending* sending);
// The end message and its reply, after the data of every file still open: 0, or 32 or 33 after
// the failure was reported. *answer is the reply's code.
int endTransfer(Sending* sending, uint8_t* answer);

// Whether a file's data goes out with the messages after it: inside a window, where nothing
// waits for it before the sender next reads an answer. A large file's data, which closes its
// window, goes out as it is read.
bool dataWithNext(const Transfer* transfer, uint64_t fileSize);

// The verdict's text after the file's line, with the line itself when it is not shown yet: in
// one message where both fit in one.
// An acceptance (whenDataHasMoved) is final only once the data has moved: printWhenFileEnds.
void showAfterFileLine(PendingFile* file, const char* text, bool whenDataHasMoved = false);

// The directory of path below the first basePathLength characters, "/" between names, none
// leading or trailing, "" for a file of the starting directory. False when it does not fit cap
// bytes.
bool relativeDirectory(const char* path, size_t basePathLength, char* out, size_t cap);
