// Path helpers on Linux paths: "/" between names, absolute when the path begins with "/".
#pragma once

#include <cstddef>
#include <cstdint>

// The absolute current directory; false when it does not fit cap bytes.
bool currentDirectory(char* buffer, size_t cap);

// True when path names an existing directory that a search with these attribute bits finds
// (hidden and system directories only with their bits); false for everything else.
bool probePath(const char* path, uint16_t searchAttributes);

// Makes a send specification absolute and widens a directory to all its files, in place in a
// PATH_BUFFER_SIZE buffer. 0, or ST_INVALID_PARAMETER when the result would not fit.
int expandSendSpec(char* spec);

struct SessionOutput;

// Makes the receiver's directory absolute in place; 0 when it exists, otherwise
// ST_INVALID_PARAMETER or ST_PATH_MISSING after saying the error on out.
int checkReceiveDir(char* directory, const SessionOutput& out);
