// The sender's points of rest: between two files the receiver holds no part of one.
#include "sender/betweenFiles.h"

#include "driver/console.h"
#include "driver/progress.h"
#include "platform/fileInfo.h"
#include "platform/stopSignals.h"
#include "sender/sendFile.h"

int sendUnlessStopped(void* sending, const char* path) {
    if (osStopSignal() != 0) return 0;
    int result = sendOneFile(static_cast<Sending*>(sending), path);
    showTransferProgress();
    return result;
}

bool stopBeforeFile(int fd) {
    if (osStopSignal() == 0) return false;
    if (fd >= 0) osClose(fd);
    return true;
}

int senderStopResult() {
    if (osStopSignal() == 0) return 0;
    printMessage(KIND_PLAIN, "\nStopped by %s.", osSignalName(osStopSignal()));
    return 1;
}
