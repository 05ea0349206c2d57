// The one way an open file changes owner on the receiver: the new holder takes its descriptors,
// and the one it came from holds none, so that only one of them ever closes or removes it.
#pragma once

#include "platform/targetFiles.h"
#include "receiver/targetPrep.h"

inline void handOverTempFile(TempFile* from, TempFile* to) {
    *to = *from;
    from->fd = -1;
    from->name[0] = '\0';
}

inline void handOverTarget(TargetFile* from, TargetFile* to) {
    *to = *from;
    from->temp.fd = -1;
    from->temp.name[0] = '\0';
    from->dirFd = -1;
}
