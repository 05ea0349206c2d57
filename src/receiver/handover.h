// The one way an open file changes owner on the receiver: the new holder takes its descriptors,
// and the one it came from holds none, so that only one of them ever closes or removes it.
#pragma once

#include "platform/targetFiles.h"

inline void handOverTempFile(TempFile* from, TempFile* to) {
    *to = *from;
    from->fd = -1;
    from->name[0] = '\0';
}
