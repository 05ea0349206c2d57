// Start-up in its fixed order, and the one way out of the run.
#include "driver/startup.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cmdline/parser.h"
#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/infoArguments.h"
#include "driver/setupHelp.h"
#include "driver/statusText.h"
#include "driver/usage.h"
#include "driver/version.h"
#include "netbios/commands.h"
#include "platform/stopSignals.h"
#include "platform/terminal.h"
#include "receiver/receiverSession.h"
#include "sender/senderSession.h"

TransferTotals transferTotals;

const char* ownName() {
    return settings.role == SENDER ? settings.senderName : settings.receiverName;
}

void findLogSwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if ((a[0] == '/' || a[0] == '\\') && (a[1] == 'L' || a[1] == 'l') && a[2] == '\0') {
            settings.logEnabled = 0;
            return;
        }
    }
}

void printTimeStamp() {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char clock[32];
    char date[32];
    snprintf(clock, sizeof clock, "%2d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    snprintf(date, sizeof date, "%2d/%2d/%d", local.tm_mon + 1, local.tm_mday,
             local.tm_year + 1900);
    printMessage(KIND_PLAIN, "      %s %s\n", clock, date);
}

void finishAndExit(int code) {
    nbHangUp(settings.adapter, settings.sessionNumber);
    nbDeleteName(settings.adapter, ownName());
    free(settings.transferBlock);
    settings.transferBlock = nullptr;
    printMessage(KIND_PLAIN, "\nDone.\n");
    osSleep(SHUTDOWN_PAUSE_MS);
    closeLog();
    if (settings.beepWhenDone) osBeep(DONE_BEEP_HZ, DONE_BEEP_MS);
    fflush(stdout);
    fflush(stderr);
    exit(code & 0xFF);
}

void runProgram(int argc, char** argv) {
    osKeepStandardStreamsOpen();
    osCatchStopSignals();
    if (printRequestedInfo(argc, argv)) exit(0);
    if (argc - 1 < 2) {
        printUsage(stdout);
        exit(1);
    }
    findLogSwitch(argc, argv);
    printMessage(KIND_PLAIN, "\n\n--------------------- %s -", COPYRIGHT_TEXT);
    printMessage(KIND_PLAIN, "\n%s", VERSION_TEXT);
    printTimeStamp();
    if (parseCommandLine(argc, argv) != 0) finishAndExit(2);

    settings.transferBlock = static_cast<uint8_t*>(malloc(TRANSFER_BLOCK_SIZE));
    if (!settings.transferBlock) {
        printMessage(KIND_ERROR, "%s", statusText(ST_OUT_OF_MEMORY));
        finishAndExit(ST_OUT_OF_MEMORY);
    }
    printMessage(KIND_PROGRESS, "\nInitializing.");
    if (!isRealMode()) {
        uint8_t rc = nbReset(settings.adapter, 2, 4);
        if (rc != 0) {
            printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_RESET_FAILED), rc);
            printSetupHelp(ST_RESET_FAILED, rc);
            finishAndExit(ST_RESET_FAILED);
        }
    }
    uint8_t rc = nbAddName(settings.adapter, ownName());
    if (rc != 0) {
        printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_ADD_NAME_FAILED), rc);
        printSetupHelp(ST_ADD_NAME_FAILED, rc);
        finishAndExit(ST_ADD_NAME_FAILED);
    }
    printMessage(KIND_PROGRESS, "..OK");
    int result = settings.role == RECEIVER ? runReceiver() : runSender(settings.pathArg);
    finishAndExit(result & 0xFF);
}
