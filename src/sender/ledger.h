// The sender's ledger: every line a file gets on the console, and the totals, in the order the
// files went. It says and counts; it never sends.
#pragma once

#include <cstdint>

#include "report/sessionOutput.h"
#include "sender/sending.h"

// Why a file could not be prepared, said after the files before it.
enum class Unprepared : uint8_t { OPEN_FAILED, NO_ATTRIBUTES, DIRECTORY_TOO_LONG };

// The file's line, "\nSend ", its path (the end of a long one) and ten blanks, alone.
void announce(const SessionOutput& out, const char* path);
void announceOnce(const SessionOutput& out, OutgoingFile* file);
// The text after the file's line, with the line itself when it is not shown yet: in one message
// where both fit in one. An acceptance (whenDataHasMoved) is final only once the data has moved.
void showAfterFileLine(const SessionOutput& out, OutgoingFile* file, const char* text,
                       bool whenDataHasMoved = false);
// The verdict after the file's line: " (File copied)", with where a resumed file went on from,
// and to a plain receiver under which name it has the file.
void showVerdict(const Sending& sending, OutgoingFile* file, uint64_t resumedAfter,
                 bool whenDataHasMoved);
// An entry's verdict, and its count when it was made.
void showEntryVerdict(Sending* sending, OutgoingFile* entry);
// An entry that does not go: its line with why, counted as skipped; missed when a receiver that
// takes entries would have had it.
void showNotSent(Sending* sending, const char* path, const char* why, bool missed);
// The line of a file that could not be prepared, and why.
void sayUnprepared(const SessionOutput& out, const char* path, Unprepared why);
// A file that this receiver cannot take: why, after its line.
void sayUnsendable(const SessionOutput& out, const char* why);
// The warning on a file that grew while it was sent.
void sayFileGrew(const SessionOutput& out, uint64_t fileSize);

// A file whose data went: counted as copied at once, or with digests kept until the receiver
// says what came of it.
void dataSent(Sending* sending, OutgoingFile&& file);
// A candidate the receiver holds already: it waits for its outcome like a file that went.
void heldAlready(Sending* sending, OutgoingFile&& file);
// The outcome of the oldest file awaiting one: a file kept counts in the totals, one that was
// not gets an error line that names it.
void takeOutcome(Sending* sending, uint8_t outcome);
