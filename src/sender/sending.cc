// A file's descriptor is closed once, by its last holder.
#include "sender/sending.h"

#include "platform/fileInfo.h"

Descriptor::~Descriptor() {
    if (fd >= 0) osClose(handOverDescriptor(&fd));
}

void closeFile(OutgoingFile* file) {
    int fd = handOverDescriptor(&file->descriptor.fd);
    if (fd >= 0) osClose(fd);
}
