// The usage text, shown when the command line is too short.
#pragma once

#include <cstdio>

// Written straight to out, never to the log.
void printUsage(FILE* out);

// The double horizontal line of the usage box: U+2550 in UTF-8 when the locale's character
// set is UTF-8, the byte 0xCD of code page 437 otherwise.
const char* boxCharacter();
