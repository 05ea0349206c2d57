// Deciding on a received file's target and opening it for the data that follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmdline/settings.h"
#include "platform/fileInfo.h"
#include "platform/targetFiles.h"
#include "platform/worker.h"
#include "protocol/extension.h"
#include "protocol/message.h"
#include "receiver/handover.h"

constexpr uint64_t FREE_SPACE_RESERVE = 10000;

// Where received files go and what may happen there.
struct TargetOptions {
    char directory[PATH_BUFFER_SIZE];  // absolute, as the user named it
    bool createSubdirs;
    bool replaceFiles;
    // /H and /Y: subdirectories marked hidden or system in their stored attributes take files.
    bool hiddenFiles;
    bool systemFiles;
};

// A file as its header offers it: from the plain fields, or from the sender's extension record
// where there is one, which gives the names as Linux holds them, the 64-bit size, the exact
// stamp and the permission bits.
struct Offer {
    bool extended;
    char name[EXT_NAME_MAX + 1];
    char directory[EXT_DIRECTORY_MAX + 1];  // "/" between names; a "\" is part of a name
    FileStatus status;                      // with the exact stamp and mode only when extended
};
// The offer of a decoded header; record is null without a sender's record.
void offerOf(const FileHeader& header, const ExtensionRecord* record, Offer* offer);

// The file system's last answer on free space, and what was accepted against it since.
struct SpaceAnswer {
    bool known;
    uint64_t available;
    uint64_t promised;
    uint64_t askedMs;
    char directory[PATH_BUFFER_SIZE];
};

// The target directory during one transfer, and the work kept or done ahead in it between
// files: the directory of the last file stays open for the next one (a tree arrives directory
// by directory, and opening the chain again for every file would walk it every time), the next
// file's temporary file is made ahead on the worker thread, and a free-space answer serves for
// a moment.
struct RetiredDirectory {
    int fd;
    bool marked;      // its files are all handed over to the lanes
    WorkerMark mark;  // then: the jobs that may use it
};

// Directories of this transfer that hold no temporary file of a receiver: listed and found
// so, or made by this one. A tree's directories are opened again and again (its directory
// entries come between its files), and a listing each time cost more than a file; the oldest
// give way to newer ones, and are listed again when they come back.
constexpr size_t CLEAR_DIRECTORIES_MAX = 64;
struct ClearDirectories {
    EntryIdentity identities[CLEAR_DIRECTORIES_MAX];
    size_t noted;  // ever noted; the last CLEAR_DIRECTORIES_MAX of them are held
};
bool knownClear(const ClearDirectories& clear, const EntryIdentity& identity);
void noteClear(ClearDirectories* clear, const EntryIdentity& identity);

// The directory kept open while it is one this receiver made in this transfer, on a file
// system that keeps names as given, and the names the transfer gave out in it since (as
// hashes): a name not among them needs no look, as nothing else of this receiver's is there.
// What another process makes there meanwhile the commit finds, which never replaces, as it
// does when that comes a moment after a look. Past FRESH_NAMES_MAX names every name is looked
// for again.
constexpr size_t FRESH_NAMES_MAX = 4096;
struct FreshDirectory {
    bool active;
    std::vector<uint64_t> names;
};
bool freshMayHold(const FreshDirectory& fresh, const char* name);
void noteFreshName(FreshDirectory* fresh, const char* name);

struct TargetDirectory {
    const TargetOptions* options;
    int lastFd = -1;  // the directory of the last file, or -1
    // The target directory as the user named it, held for the checks of the one kept open:
    // opened once a transfer, not once a file.
    int topFd = -1;
    EntryIdentity lastIdentity = {};
    bool lastHoldsOurs = true;  // names of ours stayed in the last directory opened
    ClearDirectories clear = {};
    FreshDirectory fresh = {};
    // The directory that an entry made last, until another is opened: its files' directory
    // is fresh when it is opened next.
    bool madeEntryPending = false;
    EntryIdentity madeEntry = {};
    char lastSubdirectory[EXT_DIRECTORY_MAX + 1] = {};
    // Directories kept before, still held for files whose data is to come (with a window),
    // and then until the lanes are past the jobs that may use them.
    std::vector<RetiredDirectory> retired;
    TempFile spare = {-1, -1, false, {}};  // unnamed, made ahead in lastFd
    int spareDirFd = -1;
    bool spareUnderWay = false;
    uint32_t spareJob = 0;  // the worker's job that makes it
    SpaceAnswer space = {};
};

// An accepted file: its data goes to a temporary file in the target directory, which gets the
// file's name only once all of it has arrived.
struct TargetFile {
    TempFile temp;
    int dirFd;            // the file's directory when it is not the one kept open, else -1
    bool replace;         // /R: the name may be taken over
    bool replacing;       // an existing file of that name is being replaced, and lends its bits
    bool mayHoldPartial;  // its directory may hold what a broken transfer kept of it
    // A read-only target with /R, answered 4 only because it may be the file already: it is
    // never written (no temporary file), and refused unless the sender's claim matches it.
    bool readOnly;
    char name[256];
};

// A target changes owner as its temporary file does (handover.h), its directory with it.
inline void handOverTarget(TargetFile* from, TargetFile* to) {
    *to = *from;
    handOverTempFile(&from->temp, &to->temp);
    from->dirFd = -1;
}

// Returns 3 (new file) or 4 (existing file to be replaced) with target open, or the refusal:
// 2, 7, 8 or 48. With filesOpen, files whose data is still to come may be in the directory kept
// until now: it stays open for them (closeRetiredDirectories). With later, a new file gets no
// temporary file yet (its temp has fd -1 and the directory's dirFd): it is made when the data
// has come, and meanwhile the directory is only asked whether it takes new files.
// Where and why the system refused what a file needed, for the line that follows its refusal:
// the reply's text says only that it was refused.
struct TargetProblem {
    char where[PATH_BUFFER_SIZE + EXT_DIRECTORY_MAX + 2];  // "" when there is none
    char reason[96];
};

// inFlight is what files accepted before it and not yet written will take of the space. With
// mayBeUnchanged (the sender may find out that the target is the file already), a read-only
// target is answered 4 with target->readOnly set instead of being refused with 48. A refusal
// that the system caused says where and why in problem, when given.
int prepareTarget(TargetDirectory* directory, const Offer& offer, bool filesOpen,
                  TargetFile* target, bool later = false, uint64_t inFlight = 0,
                  bool mayBeUnchanged = false, TargetProblem* problem = nullptr);
// Walks the chain of subdirectories ("/" between names) below targetFd, which it takes over,
// making missing ones when options allow; a link anywhere is refused (48), as is a directory
// marked hidden or system without /H or /Y (7). 0 with the innermost directory in *fd, and in
// *madeInnermost whether this call made it.
int openSubdirectories(int targetFd, const char* subdirectory, const TargetOptions& options,
                       int* fd, TargetProblem* problem = nullptr, bool* madeInnermost = nullptr);
// Opens the directory subdirectory below the target directory name by name, making missing
// ones with /C, never through a link: 0 with *fd, which is the directory kept open between
// files (not to be closed) or one to close; or the refusal, 7 or 48.
int openTargetDirectory(TargetDirectory* directory, const char* subdirectory, bool filesOpen,
                        int* fd, TargetProblem* problem = nullptr);
// Closes the directories kept for files that have since got their names, without waiting for
// the lanes unless many are held.
void closeRetiredDirectories(TargetDirectory* directory);
// Those of them that none of the count directories inUse is, closed; the others stay retired.
void closeRetiredDirectoriesBut(TargetDirectory* directory, const int* inUse, size_t count);

// Has the next file's temporary file made ahead on the worker thread, in the directory kept
// open, when it can.
void prepareSpareTarget(TargetDirectory* directory);
// Closes the directory kept open between files, and drops what was made ahead in it; at the
// end of a transfer.
void closeTargetDirectory(TargetDirectory* directory);

// False when the names from the peer could lead outside the target directory or name no file:
// the plain fields' rules ("\\", "/" and ":" are never part of a name) ...
bool namesStayInside(const char* fileName, const char* subdirectory);
// ... and the extension record's, where any byte but "/" and zero is part of a name, and no
// name is empty, "." or "..".
bool extendedNamesStayInside(const char* fileName, const char* directory);

// The full path of a target: directory, the subdirectory chain with "/" between names, and
// the file name; false when it does not fit PATH_BUFFER_SIZE.
bool buildTargetPath(const char* directory, const char* subdirectory, const char* fileName,
                     char* targetPath);

// Whether the answer may stand for a file of fileSize bytes instead of asking again: it is
// under a second old, about that directory, and leaves 256 MiB more than the file needs.
bool spaceAnswerServes(const SpaceAnswer& answer, const char* directory, uint64_t nowMs,
                       uint64_t fileSize);

// True unless the file system holding directory has fileSize + 10000 bytes free or less, beside
// inFlight bytes promised to files whose data is still to come; a failing query lets the file
// through. The answer may serve the next files.
bool hasFreeSpace(SpaceAnswer* answer, const char* directory, uint64_t fileSize,
                  uint64_t inFlight = 0);
bool spaceSuffices(uint64_t available, uint64_t fileSize);

// Gives the complete file its name and closes it; false (file removed) when that fails.
bool commitTarget(TargetFile* target);
// Closes and removes an incomplete file; an existing file of the same name stays as it was.
void discardTarget(TargetFile* target);
