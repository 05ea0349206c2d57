// Names and texts fit to stand inside a message: no byte of them can drive a terminal.
#pragma once

#include <cstddef>

// Copies text into out (cap bytes, out may be text itself), every control character as one
// "?" (below 0x20, 0x7F, and the C1 controls 0x80 to 0x9F as a byte that is no part of a UTF-8
// character or as UTF-8, C2 80 to C2 9F), line ends kept when asked; cut before the first
// character that does not fit whole.
void replaceControlCharacters(const char* text, char* out, size_t cap, bool keepLineEnds);

// A name from the file system or from a peer, fit to stand inside a message: every control
// character, line ends included, becomes one "?", so that a name can neither forge a line of
// its own nor drive the terminal. Copies name into buffer (cut before a character that does not
// fit; buffer may be name itself) and returns buffer.
const char* shownName(const char* name, char* buffer, size_t cap);
