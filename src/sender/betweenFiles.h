// What the sender does between files: it stops for a signal once the file in progress is done,
// and shows the transfer's progress on the terminal.
#pragma once

// The traversal's callback: sendOneFile, unless a stop signal came; then the transfer's
// progress.
int sendUnlessStopped(void* sending, const char* path);
// In sendOneFile, once the file before is done: true when a stop signal came; fd, when open,
// is closed and nothing of this file is sent or shown.
bool stopBeforeFile(int fd);
// Where the sending or the calling ended: when a stop signal came, the stop line and 1, the
// code of a key; otherwise 0.
int senderStopResult();
