// Reading a stretch of a file into its digest.
#include "io/fileDigest.h"

#include "platform/fileInfo.h"
#include "platform/terminal.h"

// Seeks to the stretch and feeds it piece by piece to a running digest, until length bytes are in,
// the deadline has passed or a read fails. *digest is written only when the whole stretch was
// read, and a digest state that was begun is released on success and failure alike.
int digestFileStretch(int fd, uint64_t offset, uint64_t length, uint8_t* buffer,
                      uint32_t bufferSize, uint64_t deadlineMs, Digest* digest) {
    if (osSeekTo(fd, offset) != 0) return FILE_DIGEST_READ_FAILED;
    DigestState state;
    if (!beginDigest(&state)) return FILE_DIGEST_NO_MEMORY;
    int status = FILE_DIGEST_OK;
    for (uint64_t done = 0; done < length;) {
        // Looked at before each read, so a read under way can end after the deadline. A length of
        // zero skips the loop and gives the digest of no bytes, even with no time left.
        if (osMonotonicMs() >= deadlineMs) {
            status = FILE_DIGEST_TOO_SLOW;
            break;
        }
        uint64_t left = length - done;
        // With a 65536-byte buffer, a stretch of 100000 bytes asks for 65536 and then 34464, so
        // nothing behind the stretch is digested. A short read only means another round.
        uint32_t want = left < bufferSize ? uint32_t(left) : bufferSize;
        uint32_t got = 0;
        if (osRead(fd, buffer, want, &got) != 0 || got == 0) {
            status = FILE_DIGEST_READ_FAILED;
            break;
        }
        addToDigest(&state, buffer, got);
        done += got;
    }
    if (status == FILE_DIGEST_OK) *digest = endDigest(&state);
    releaseDigest(&state);
    return status;
}
