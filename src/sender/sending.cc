// A file's record hands its descriptor on when it moves.
#include "sender/sending.h"

#include <cstring>

#include "platform/fileInfo.h"

OutgoingFile::OutgoingFile(OutgoingFile&& other) noexcept
    : fd(handOverDescriptor(&other.fd)),
      path(std::move(other.path)),
      entry(other.entry),
      fileSize(other.fileSize),
      answered(other.answered),
      verdict(other.verdict),
      holds(other.holds),
      held(other.held),
      claimDue(other.claimDue),
      prefetched(other.prefetched),
      firstReadOk(other.firstReadOk),
      firstGot(other.firstGot),
      announced(other.announced),
      aliased(other.aliased) {
    memcpy(plainShown, other.plainShown, sizeof plainShown);
}

OutgoingFile::~OutgoingFile() {
    closeFile(this);
}

void closeFile(OutgoingFile* file) {
    if (file->fd >= 0) osClose(handOverDescriptor(&file->fd));
}
