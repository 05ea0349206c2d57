// Start-up in its fixed order, and the one way out of the run.
#include "driver/startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cmdline/parser.h"
#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/infoArguments.h"
#include "driver/keyedStart.h"
#include "driver/setupHelp.h"
#include "driver/terminalOutput.h"
#include "driver/usage.h"
#include "driver/version.h"
#include "netbios/commands.h"
#include "platform/stopSignals.h"
#include "platform/terminal.h"
#include "protocol/statusText.h"
#include "receiver/receiverSession.h"
#include "report/sealLine.h"
#include "sender/senderSession.h"

namespace {

// The blocks of a transfer, in one allocation: the one every control message passes through,
// a sender's own for its next header, and one for file data.
size_t blockBytesFor(uint8_t role) {
    // A sender gets two transfer blocks and a data block, a receiver one of each. runProgram cuts
    // up the allocation by the same rule, so a change here needs the same change there.
    return (role == SENDER ? 2 : 1) * size_t(TRANSFER_BLOCK_SIZE) + DATA_BLOCK_SIZE;
}

// Starts from zeroes, so an option not set below stays zero or empty. copyText is given the size
// of each destination.
SenderOptions senderOptions(const Settings& s) {
    SenderOptions o = {};
    copyText(o.senderName, sizeof o.senderName, s.senderName);
    copyText(o.receiverName, sizeof o.receiverName, s.receiverName);
    copyText(o.ownIdentity, sizeof o.ownIdentity, identityOf(SENDER));
    copyText(o.receiverIdentity, sizeof o.receiverIdentity, identityOf(RECEIVER));
    o.listFile = s.listFile;
    o.retryMinutes = s.retryMinutes;
    o.searchSubdirs = s.searchSubdirs;
    o.systemFiles = s.systemFiles;
    o.hiddenFiles = s.hiddenFiles;
    return o;
}

// The hidden and system switches are set twice, for the session and for its target, and both
// copies must agree.
ReceiverOptions receiverOptions(const Settings& s) {
    ReceiverOptions o = {};
    copyText(o.receiverName, sizeof o.receiverName, s.receiverName);
    copyText(o.senderName, sizeof o.senderName, s.senderName);
    copyText(o.ownIdentity, sizeof o.ownIdentity, identityOf(RECEIVER));
    o.hiddenFiles = s.hiddenFiles;
    o.systemFiles = s.systemFiles;
    o.exitAfterTransfer = s.exitAfterTransfer;
    o.keepServing = s.keepServing;
    copyText(o.target.directory, sizeof o.target.directory, s.pathArg);
    o.target.createSubdirs = s.createSubdirs;
    o.target.replaceFiles = s.replaceFiles;
    o.target.hiddenFiles = s.hiddenFiles;
    o.target.systemFiles = s.systemFiles;
    return o;
}

}  // namespace

// Used both to add the name and to delete it, so the role and the names must not change between
// the two calls.
const char* ownNetbiosName() {
    return settings.role == SENDER ? settings.senderName : settings.receiverName;
}

// Runs before the real parsing because the banner is printed first, and whether a log is wanted
// has to be known by then. It takes /L or \L in either case and nothing longer: "/LX" does not
// match.
void findLogSwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // The tests go left to right and stop at the first that fails, so a short or empty
        // argument is not read beyond its terminator.
        if ((a[0] == '/' || a[0] == '\\') && (a[1] == 'L' || a[1] == 'l') && a[2] == '\0') {
            settings.logEnabled = 0;
            return;
        }
    }
}

void printTimeStamp(Console* console) {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char clock[32];
    char date[32];
    snprintf(clock, sizeof clock, "%2d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 prints as " 3/ 5/2024".
    snprintf(date, sizeof date, "%2d/%2d/%d", local.tm_mon + 1, local.tm_mday,
             local.tm_year + 1900);
    printMessage(console, KIND_PLAIN, "      %s %s\n", clock, date);
}

// Does not return. It may be called at any point once transfer is zeroed, since freeing a null
// block and stopping a null keyed use do nothing.
void finishAndExit(Console* console, Transfer* transfer, int code) {
    // The session ends before the name it was opened under is given up. Both calls need the
    // adapter, so they come before *transfer is cleared.
    nbHangUp(transfer->adapter, transfer->session);
    nbDeleteName(transfer->adapter, ownNetbiosName());
    // headerBlock and dataBlock point into this same allocation and must not be freed on their
    // own.
    free(transfer->block);
    stopKeyedUse(transfer->keyed);
    *transfer = Transfer{};
    // Has to come before closeLog, as the last message of the run.
    printMessage(console, KIND_PLAIN, "\nDone.\n");
    osSleep(SHUTDOWN_PAUSE_MS);
    closeLog(console);
    if (settings.beepWhenDone) osBeep(DONE_BEEP_HZ, DONE_BEEP_MS);
    fflush(stdout);
    fflush(stderr);
    // An exit status keeps only its low eight bits, so 256 would end as 0.
    exit(code & 0xFF);
}

void runProgram(int argc, char** argv) {
    // A closed output pipe must not end the run before its log, its name and its peer are done.
    osIgnoreBrokenPipes();
    osKeepStandardStreamsOpen();
    osCatchStopSignals();
    // Answered before the argument count is checked, because these are single arguments and would
    // otherwise get the usage text and exit code 1.
    if (int code; printRequestedInfo(argc, argv, &code)) exit(code);
    // At least two arguments must follow the program's name. A plain exit is enough here: no
    // console, name or memory exists yet.
    if (argc - 1 < 2) {
        printUsage(stdout);
        exit(1);
    }
    findLogSwitch(argc, argv);
    // What the terminal and the log show, for the whole run; the sessions get it as their output.
    Console console;
    // Set before the first message, so that the banner already follows the user's choice.
    console.logWanted = settings.logEnabled != 0;
    printMessage(&console, KIND_PLAIN, "\n\n--------------------- %s -", COPYRIGHT_TEXT);
    printMessage(&console, KIND_PLAIN, "\n%s", VERSION_TEXT);
    printTimeStamp(&console);
    // The shutdown after a rejected command line already names the adapter it parsed.
    Transfer transfer = {};
    int rejection = 0;
    int parsed = parseCommandLine(argc, argv, terminalOutput(&console), &rejection);
    transfer.adapter = settings.adapter;
    if (parsed != 0) {
        printSetupHelp(&console, rejection, 0);
        finishAndExit(&console, &transfer, 2);
    }
    console.senderRun = settings.role == SENDER;
    int keyRefused = 0;
    // A null result alone is no failure, since it also means that no key file was asked for;
    // keyRefused tells the two apart.
    transfer.keyed =
        startKeyedUse(settings, identityOf(RECEIVER), terminalOutput(&console), &keyRefused);
    if (keyRefused != 0) finishAndExit(&console, &transfer, keyRefused);

    // Allocated only after the key file is accepted, and owned by transfer from here on;
    // finishAndExit frees it.
    transfer.block = static_cast<uint8_t*>(malloc(blockBytesFor(settings.role)));
    if (!transfer.block) {
        printMessage(&console, KIND_ERROR, "%s", statusText(ST_OUT_OF_MEMORY));
        finishAndExit(&console, &transfer, ST_OUT_OF_MEMORY);
    }
    // The parts follow one another: control, header, data for a sender, and control, data for a
    // receiver. next moves past the header block only for a sender.
    uint8_t* next = transfer.block + TRANSFER_BLOCK_SIZE;
    if (settings.role == SENDER) {
        transfer.headerBlock = next;
        next += TRANSFER_BLOCK_SIZE;
    }
    transfer.dataBlock = next;
    transfer.flow = LOCK_STEP;
    printMessage(&console, KIND_PROGRESS, "\nInitializing.");
    if (!isRealMode()) {
        uint8_t rc = nbReset(transfer.adapter, 2, 4);
        if (rc != 0) {
            printFailure(&console, ST_RESET_FAILED, rc);
            printSetupHelp(&console, ST_RESET_FAILED, rc);
            finishAndExit(&console, &transfer, ST_RESET_FAILED);
        }
    }
    // The name is registered before either session runs; a failure here ends the run with no call
    // made.
    uint8_t rc = nbAddName(transfer.adapter, ownNetbiosName());
    if (rc != 0) {
        printFailure(&console, ST_ADD_NAME_FAILED, rc);
        printSetupHelp(&console, ST_ADD_NAME_FAILED, rc);
        finishAndExit(&console, &transfer, ST_ADD_NAME_FAILED);
    }
    printMessage(&console, KIND_PROGRESS, "..OK");
    // Only runSender fills this in, and it is read only when a sender's call has failed.
    uint8_t callRc = 0;
    SessionOutput out = terminalOutput(&console);
    int result = settings.role == RECEIVER ? runReceiver(&transfer, receiverOptions(settings), out)
                                           : runSender(&transfer, senderOptions(settings),
                                                       settings.pathArg, out, &callRc);
    if (settings.role == SENDER && result == ST_CALL_FAILED)
        printSetupHelp(&console, ST_CALL_FAILED, callRc);
    // Must come before finishAndExit, which ends the keyed use and clears the transfer that this
    // call is given.
    if (settings.role == SENDER) sayIfSealBroken(&transfer, out);
    finishAndExit(&console, &transfer, result & 0xFF);
}
