// The sender's session: call the receiver, send every specification, end the transfer.
#include "sender/senderSession.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmdline/paths.h"
#include "cmdline/settings.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"
#include "platform/terminal.h"
#include "protocol/message.h"
#include "protocol/statusText.h"
#include "report/shownName.h"
#include "report/totalsLines.h"
#include "sender/keyedOpening.h"
#include "sender/ledger.h"
#include "sender/order.h"
#include "sender/selection.h"
#include "sender/traversal.h"

namespace {

constexpr uint32_t RETRY_PAUSE_MS = 60000;

enum class Word : uint8_t { OK, END, TOO_LONG };

// One run of characters other than blanks, tabs and line ends.
Word readWord(FILE* list, char* word, size_t cap) {
    int c;
    do c = getc(list);
    while (c != EOF && isspace(c));
    if (c == EOF) return Word::END;
    size_t n = 0;
    bool tooLong = false;
    for (; c != EOF && !isspace(c); c = getc(list)) {
        if (n + 1 < cap)
            word[n++] = char(c);
        else
            tooLong = true;
    }
    word[n] = '\0';
    return tooLong ? Word::TOO_LONG : Word::OK;
}

bool callReceiver(Transfer* transfer, const SenderOptions& options, const SessionOutput& out,
                  uint8_t* rc) {
    say(out, KIND_PLAIN, "\nCheck network for RECEIVER");
    int16_t retries = options.retryMinutes;
    for (;;) {
        say(out, KIND_PLAIN, ".");
        *rc =
            nbCall(transfer->adapter, options.senderName, options.receiverName, &transfer->session);
        if (*rc == 0) return true;
        if (retries != 0) {
            out.nextAttempt(out.context, RETRY_PAUSE_MS, unsigned(uint16_t(retries)));
            osSleep(RETRY_PAUSE_MS);
        }
        if (osStopSignal()) return false;
        int16_t before = retries;
        retries = int16_t(uint16_t(before) - 1u);
        if (before == 0) return false;
    }
}

// A misspelt name must not pass for a transfer that went well: every pattern that found no file
// says so, and the run does not end 0.
void reportPatternsThatFoundNothing(Sending* sending, const char* directoryPrefix,
                                    const char* patterns, const std::vector<uint32_t>& found) {
    const char* p = patterns;
    for (size_t i = 0; i < found.size(); ++i) {
        size_t n = strcspn(p, ",");
        if (n > 0 && found[i] == 0) {
            finishOpenFiles(sending);
            char spec[2 * PATH_BUFFER_SIZE];
            snprintf(spec, sizeof spec, "%s%.*s", directoryPrefix, int(n), p);
            char shown[MESSAGE_BUFFER_SIZE];
            say(*sending->out, KIND_ERROR, "No file matches %s.",
                shownName(spec, shown, sizeof shown));
            sending->missed = true;
        }
        p += n;
        if (*p) ++p;
    }
}

// Splits the specification into the directory that names are appended to and the patterns.
// The directory that names are appended to (ending in "/") and the patterns; false when the
// current directory, which a specification without "/" names, cannot be had.
bool splitSpecification(const char* spec, char (&directoryPrefix)[PATH_BUFFER_SIZE],
                        char (&patterns)[PATH_BUFFER_SIZE]) {
    const char* slash = strrchr(spec, '/');
    if (slash) {
        size_t n = size_t(slash - spec) + 1;
        memcpy(directoryPrefix, spec, n);
        directoryPrefix[n] = '\0';
        copyText(patterns, sizeof patterns, slash + 1);
        return true;
    }
    if (!currentDirectory(directoryPrefix, sizeof directoryPrefix - 1)) return false;
    size_t n = strlen(directoryPrefix);
    if (n == 0 || directoryPrefix[n - 1] != '/')
        appendText(directoryPrefix, sizeof directoryPrefix, "/");
    copyText(patterns, sizeof patterns, spec);
    return true;
}

// What a specification holds, counted before it is sent so that the progress on a terminal can
// say of how many and how long is left: within a moment, or not at all.
struct CountAhead {
    long files;
    uint64_t bytes;
    uint64_t untilMs;
    bool cut;
};
constexpr uint64_t COUNT_AHEAD_MS = 300;

int countFile(void* context, const char* path, FindEntry*) {
    auto* count = static_cast<CountAhead*>(context);
    uint64_t size = 0;
    if (osFileSizeOf(path, &size) == OS_OK) count->bytes += size;
    count->files += 1;
    return 0;
}

bool countIsEnough(void* context) {
    auto* count = static_cast<CountAhead*>(context);
    if (!count->cut && osMonotonicMs() > count->untilMs) count->cut = true;
    return count->cut;
}

// A search that fails is said by the walk that sends, not by the count.
void countNoFailure(void*, uint16_t) {}

void countAhead(const SenderOptions& options, const SessionOutput& out, const char* spec) {
    char directoryPrefix[PATH_BUFFER_SIZE];
    char patterns[PATH_BUFFER_SIZE];
    if (out.transientRoom(out.context) == 0 || !splitSpecification(spec, directoryPrefix, patterns))
        return;
    CountAhead count = {0, 0, osMonotonicMs() + COUNT_AHEAD_MS, false};
    Walk walk = {countFile,           countNoFailure,     &count, options.searchSubdirs,
                 options.systemFiles, options.hiddenFiles};
    walk.enough = countIsEnough;
    if (traverseTree(directoryPrefix, patterns, walk) == WALK_DONE && !count.cut && count.files > 0)
        out.transferExpected(out.context, count.files, count.bytes);
}

int sendSpecification(Sending* sending, const SenderOptions& options, const char* spec) {
    char directoryPrefix[PATH_BUFFER_SIZE];
    char patterns[PATH_BUFFER_SIZE];
    if (!splitSpecification(spec, directoryPrefix, patterns)) {
        finishOpenFiles(sending);
        say(*sending->out, KIND_ERROR, "%s", statusText(ST_INVALID_PARAMETER));
        return WALK_DONE;
    }
    sending->basePathLength = strlen(directoryPrefix);
    Walk walk = {sendUnlessStopped,     fatalFindError,      sending,
                 options.searchSubdirs, options.systemFiles, options.hiddenFiles,
                 sendEntryUnlessStopped};
    walk.openFiles = true;
    std::vector<uint32_t> found(size_t(std::count(patterns, patterns + strlen(patterns), ',')) + 1);
    walk.found = found.data();
    walk.foundCount = found.size();
    int result = traverseTree(directoryPrefix, patterns, walk);
    if (result == WALK_DONE && osStopSignal() == 0)
        reportPatternsThatFoundNothing(sending, directoryPrefix, patterns, found);
    if (result == WALK_DONE) sendDeferredDirectories(sending);
    finishSpecification(sending);
    return result;
}

int sendListFile(Sending* sending, const SenderOptions& options, FILE* list, char* spec) {
    int result = WALK_DONE;
    while (result == WALK_DONE) {
        Word word = readWord(list, spec, PATH_BUFFER_SIZE);
        if (word == Word::END) break;
        if (word == Word::TOO_LONG || expandSendSpec(spec) != 0) {
            finishOpenFiles(sending);
            say(*sending->out, KIND_ERROR, "List entry longer than 257 characters; skipped.");
            sending->missed = true;
            continue;
        }
        result = sendSpecification(sending, options, spec);
    }
    fclose(list);
    return result;
}

}  // namespace

int runSender(Transfer* transfer, const SenderOptions& options, char* spec,
              const SessionOutput& out, uint8_t* callRc) {
    say(out, KIND_PLAIN, "\n SENDER  (SKIFLINK_ID=%s)", options.ownIdentity);
    transfer->totals = TransferTotals{};

    FILE* list = nullptr;
    if (options.listFile) {
        list = fopen(spec, "r");
        if (!list) {
            sayFailure(out, ST_FILE_NOT_FOUND, unsigned(osErrorFromErrno(errno)));
            return ST_FILE_NOT_FOUND;
        }
    }
    if (!callReceiver(transfer, options, out, callRc)) {
        if (list) fclose(list);
        if (osStopSignal() != 0) {
            sayStopped(out);
            return 1;
        }
        sayFailure(out, ST_CALL_FAILED, *callRc);
        return ST_CALL_FAILED;
    }
    if (int refused = openKeyedSession(transfer, options.ownIdentity, options.receiverIdentity,
                                       out)) {
        if (list) fclose(list);
        return refused;
    }
    say(out, KIND_PROGRESS, "\nFile Transfer Beginning to %s", options.receiverIdentity);
    out.transferBegins(out.context, &transfer->totals);
    if (!list) countAhead(options, out, spec);
    Sending sending = {transfer, &out};
    // A keyed receiver has proved itself ours already.
    if (transfer->keyed) sending.receiver = ReceiverKind::EXTENDED;
    int walked = list ? sendListFile(&sending, options, list, spec)
                      : sendSpecification(&sending, options, spec);
    if (walked == WALK_FATAL) return ST_NETWORK_ACCESS_DENIED;
    // A stop signal ends the walk; what went still ends properly, and the stop is said first.
    bool stopped = osStopSignal() != 0;
    if (stopped) sayStopped(out);

    uint8_t answer = 0;
    if (int failed = endTransfer(&sending, &answer)) return failed;
    // On credit a large file's data may go after the end message: a stop that came then ends
    // nothing more, and is said before the totals.
    if (!stopped && onCredit(transfer->flow) && osStopSignal() != 0) {
        stopped = true;
        sayStopped(out);
    }
    if (answer != 0) say(out, KIND_ERROR, "%s", statusText(answer));
    sayTransferTotals(out, transfer->totals);
    if (stopped) return 1;
    const TransferTotals& totals = transfer->totals;
    long arrived = totals.filesCopied + totals.filesUnchanged + totals.entriesMade;
    if (arrived < sending.selected)
        say(out, KIND_ERROR, "%ld of %ld file(s) did not arrive.", sending.selected - arrived,
            sending.selected);
    return arrived < sending.selected || sending.missed ? EXIT_NOT_ALL_ARRIVED : 0;
}
