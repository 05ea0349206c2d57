// Progress of one file's data for the person at a terminal: how much has moved and the rate,
// after the file's line, a few times a second, erased before the next message.
#pragma once

#include <cstddef>
#include <cstdint>

void beginFileProgress(uint64_t fileSize);
void showFileProgress(uint64_t moved);
void endFileProgress();

// The progress texts: the full one, and the short one for a line with little room left.
void formatProgress(char* out, size_t cap, bool full, uint64_t moved, uint64_t fileSize,
                    uint64_t elapsedMs);
